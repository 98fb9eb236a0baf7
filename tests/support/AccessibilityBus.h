// The desktop's accessibility for a test, owned by the test: a session bus, the
// accessibility bus and its registry (Debian's dbus-daemon and at-spi2-registryd), each a
// process of this fixture's own that goes when it goes. Programs under test and the
// client reach them through Env(); nothing is found through the X server or started by
// D-Bus activation, so the same happens whether or not dbus-x11 is on the machine.
//
// The client is tests/support/atspi_client.py run by Debian's /usr/bin/python3 (the
// accessibility bindings are Debian's), as a screen reader would see the program.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Owned.h"

namespace testutil {

// One node of a window as the client reads it.
struct AccessibleLine {
  int depth = 0;
  std::string role, name, value, text, description;
  std::vector<std::string> states;
  int x = 0, y = 0, width = 0, height = 0;
  bool Has(const std::string& state) const;
};

// A client that runs on while the test goes on (atspi_client.py follow): its lines as
// they come. It is stopped when it goes, if it has not ended by itself.
class RunningClient {
 public:
  RunningClient(pid_t pid, platform::UniqueFd fd);
  ~RunningClient();
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;
  // The lines written so far (without waiting); true once the client has ended.
  bool Ended();
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  pid_t pid_;
  platform::UniqueFd fd_;
  std::string partial_;
  std::vector<std::string> lines_;
};

class AccessibilityBus {
 public:
  AccessibilityBus();
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  // "NAME=value" entries that put a program on these buses.
  std::vector<std::string> Env() const;

  // The client, for the program on `display`: its exit status (0 done, 2 no such node,
  // 3 refused) and its standard output.
  int Client(const std::string& display, const std::vector<std::string>& args, std::string* out = nullptr) const;
  // The client started and left running.
  std::unique_ptr<RunningClient> Start(const std::string& display, const std::vector<std::string>& args) const;
  // Every window titled `title` (empty when there is none yet).
  std::vector<AccessibleLine> Tree(const std::string& display, const std::string& title) const;

 private:
  pid_t SpawnClient(const std::string& display, const std::vector<std::string>& args, platform::UniqueFd& out) const;
  pid_t StartDaemon(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* address);
  bool NameOwned(const std::string& address, const std::string& name) const;

  std::string dir_;
  std::string error_;
  std::string sessionAddress_, a11yAddress_;
  std::vector<pid_t> pids_;  // in the order started
};

// The first node with the role and name, or null.
const AccessibleLine* FindNode(const std::vector<AccessibleLine>& tree, const std::string& role,
                               const std::string& name);

}  // namespace testutil
