// Starting programs as real processes: from an argument vector, never through a shell,
// with none of this process's descriptors (but the standard ones) and none of its
// blocked or ignored signals, and waiting for them with a time limit.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Owned.h"

namespace FuntionImpl {

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;                // empty: this process's
  // A session of its own: the program outlives this one and no terminal signal of
  // ours reaches it (a started product, a fresh instance of the installer).
  bool newSession = false;
  // Standard output and error go nowhere (standard input always does).
  bool quiet = true;
  // When this process runs as root on behalf of a desktop user (sudo, pkexec), the
  // program runs as that user, as the file manager would start it.
  bool asDesktopUser = false;
};

// Starts the program; its process id, or -1 with the errno value in `error`.
pid_t SpawnProgram(const SpawnRequest& request, int& error);

// The Windows error code of a failed start (ERROR_FILE_NOT_FOUND 2 for a missing file,
// 5 access denied, 193 not a valid program, ...): the codes that the logs and events
// report.
int StartErrorCode(int error);

// Reaps the child whenever it ends, on a thread of its own, so that nothing is left
// behind by a process nobody waits for.
void ReapInBackground(pid_t pid);

// A started child that is waited for in steps.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits up to `milliseconds` for the end; true when it has ended (it is then reaped).
  bool WaitFor(int milliseconds);
  bool Ended() const { return ended_; }
  // The wait status once ended.
  int Status() const { return status_; }
  // Stops watching a child that is still running; it is reaped in the background when
  // it ends. The child keeps running.
  void Abandon();

 private:
  pid_t pid_;
  platform::UniqueFd pidfd_;
  bool ended_ = false;
  bool abandoned_ = false;
  int status_ = 0;
};

}  // namespace FuntionImpl
