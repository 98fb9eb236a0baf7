// A session bus of this test process's own: a dbus-daemon with the standard session
// configuration (so D-Bus activation starts the services the machine has installed, such
// as glib-networking's PAC runner), started once and named in DBUS_SESSION_BUS_ADDRESS
// while a guard lives. GLib ends a process whose session bus goes away (it raises
// SIGTERM), so the bus outlives the process, not the guard: it stops by itself once this
// process has ended.
#pragma once
#include <memory>
#include <string>

#include "TestUtil.h"

namespace testutil {

// Starts a new session bus that lives until this process has ended; returns its
// address, empty when dbus-daemon could not be started.
std::string StartOwnSessionBus();

// The process's one bus (started by the first call); empty when it could not be started.
const std::string& ProcessSessionBus();

// Names the process's bus in DBUS_SESSION_BUS_ADDRESS for one scope.
class ScopedSessionBus {
 public:
  ScopedSessionBus() : env_("DBUS_SESSION_BUS_ADDRESS", ProcessSessionBus().c_str()) {}
  bool Ok() const { return !ProcessSessionBus().empty(); }

 private:
  ScopedEnv env_;
};

}  // namespace testutil
