// Running the downloaded installer: the file that runs is the file that was verified,
// it is started from an argument vector (through the runner for a Windows program),
// and it is waited for in one-second steps.
#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Owned.h"
#include "system/Spawn.h"

namespace install {

// The downloaded installer, held open from before its checks until it is started.
class VerifiedInstaller {
 public:
  // Opens the file without following a link and notes its identity (device, inode,
  // size, modification time). False, with the reason, when it cannot be opened, is not
  // a regular file of this user, or lies in a folder that others may write to.
  bool Open(const std::string& path, std::string& why);
  // True when the path still names the file that was opened, unchanged.
  bool Unchanged(std::string& why) const;
  // True once Open succeeded.
  bool Held() const { return static_cast<bool>(fd_); }
  const std::string& Path() const { return path_; }
  // The descriptor held (-1 when not open), for checks that must read this very file.
  int Fd() const { return fd_.get(); }

 private:
  std::string path_;
  platform::UniqueFd fd_;
  struct stat opened_ {};
};

// How the installer is started: the program's argument vector (the runner first for a
// Windows program) and whether it sees paths in the runner's drive form. False when a
// Windows program needs a runner and none is found.
bool InstallerLaunchCommand(const std::string& installer, std::vector<std::string>& argvPrefix,
                            bool& driveForm);

// Starts the installer with these arguments, no current folder of its own. The child,
// or null with the errno value.
std::unique_ptr<FuntionImpl::ChildProcess> StartInstaller(const std::vector<std::string>& argv,
                                                          int& error);

// Waits for the installer: up to one second at a time, until it ends or the count of
// waits passed `timeoutSeconds` (compared unsigned), so at most timeoutSeconds + 2
// waits. True when it ended; `counter` is the count at the end. The installer is never
// stopped here.
bool WaitForInstaller(FuntionImpl::ChildProcess& child, int timeoutSeconds, unsigned& counter);

}  // namespace install
