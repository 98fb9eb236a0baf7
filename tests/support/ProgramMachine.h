// A machine of its own for runs of the built program: home, temporary and runtime
// folders, settings and cache folders, a bin folder for packed copies of the program,
// and (for runs as root) a private /var/lib, bound in a mount namespace of the run's
// own, so that every run starts as on a fresh computer and leaves the real one alone.
#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testutil {

class ProgramMachine {
 public:
  explicit ProgramMachine(const std::string& prefix = "machine");
  ProgramMachine(const ProgramMachine&) = delete;
  ProgramMachine& operator=(const ProgramMachine&) = delete;

  const std::string& Root() const { return root_; }
  std::string Tmp() const { return root_ + "/tmp"; }
  std::string Run() const { return root_ + "/run"; }
  std::string Home() const { return root_ + "/home"; }

  // A copy of the built program (VX_PROGRAM_PATH) in the bin folder, packed by vxpack with
  // the deployment settings and configure values given. With `offline`, every maker
  // service not named in `settings` points at a closed local port first.
  std::string Pack(const std::string& name, const std::map<std::string, std::string>& settings,
                   const std::vector<std::string>& configs = {}, bool offline = true);

  // Starts `program` with `args` in the machine's environment (the display variables
  // and LC_* of the test's own are left out), from its home folder. Standard output
  // goes to `stdoutPath` (truncated), or nowhere when empty. With `privateVarLib`, a
  // root run gets the machine's own /var/lib. `env` ("NAME=value") is set over the rest.
  pid_t Start(const std::string& program, const std::vector<std::string>& args = {},
              const std::string& stdoutPath = std::string(), bool privateVarLib = true,
              const std::vector<std::string>& env = {});

  // The diagnostic logs of the runs, in the temporary folder's `folder`.
  std::vector<std::string> Logs(const std::string& folder = "VexlorScreenRecorder_setup") const;

 private:
  std::string root_;
  std::map<std::string, std::string> env_;
};

// True when runs as root can have a private /var/lib (false when not root).
bool PrivateVarLibUsable();

// The names in a folder, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);

// Still running (not yet waited for)?
bool Running(pid_t pid);
// Waits for the child: its exit status, or minus the signal that ended it.
int WaitExit(pid_t pid);

}  // namespace testutil
