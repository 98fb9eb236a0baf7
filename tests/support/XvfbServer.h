// A private X server for tests of real windows: Xvfb on a display number it picks
// itself among the free ones; the constructor returns once the server accepts clients
// (Xvfb writes its display number to a pipe when ready), the destructor stops it.
//
// It comes with a session bus of its own: a dbus-daemon named in this process's
// DBUS_SESSION_BUS_ADDRESS (children inherit it; the destructor puts the old value back),
// which stops by itself when this process has ended. Without it GTK would autolaunch a
// bus tied to the X server through dbus-launch where dbus-x11 is installed, and GLib
// ends a process whose session bus goes away: the test would end by SIGTERM.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testutil {

class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Ok() const { return pid_ > 0 && !display_.empty(); }
  // ":N"
  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }
  // The session bus's address; empty when dbus-daemon could not be started (then the
  // variable names no bus, so that none is autolaunched either).
  const std::string& BusAddress() const { return busAddress_; }

 private:
  void StartSessionBus();

  pid_t pid_ = -1;
  std::string busAddress_;
  bool hadBusVariable_ = false;
  std::string oldBusVariable_;
  std::string display_;
  std::string error_;
};

// Runs a program (looked up in PATH) with the arguments and waits for it; its exit
// status, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace testutil
