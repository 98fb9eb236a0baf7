/*
 * Holds the downloaded installer open from its checks to its start, builds its launch command,
 * starts it and waits for it. Open records the file's identity through its descriptor. Unchanged
 * needs a successful Open first and compares both that descriptor and the path's current state
 * against the recorded identity.
 */
#include "install/InstallerRun.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/WindowsRunner.h"
#include "platform/Paths.h"

namespace install {

namespace {

// Size and nanosecond modification time are compared as well, so a file rewritten in place on the
// same inode counts as changed.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}


}  // namespace

bool VerifiedInstaller::Open(const std::string& path, std::string& why) {
  path_ = path;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  fd_.reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd_) {
    why = std::string("cannot open it: ") + std::strerror(errno);
    return false;
  }
  if (fstat(fd_.get(), &opened_) != 0 || !S_ISREG(opened_.st_mode)) {
    why = "not a regular file";
    // Each refusal drops the descriptor, so Held() is false after any failed Open.
    fd_.reset();
    return false;
  }
  if (opened_.st_uid != geteuid()) {
    why = "owned by another user";
    fd_.reset();
    return false;
  }
  struct stat folder;
  if (stat(platform::FolderOf(path).c_str(), &folder) != 0 || folder.st_uid != geteuid() ||
      (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    why = "its folder is not private to this user";
    fd_.reset();
    return false;
  }
  return true;
}

bool VerifiedInstaller::Unchanged(std::string& why) const {
  if (!fd_) {
    why = "it was never opened";
    return false;
  }
  struct stat now, held;
  if (lstat(path_.c_str(), &now) != 0) {
    why = std::string("it is gone: ") + std::strerror(errno);
    return false;
  }
  // The held descriptor catches a file changed in place, and the path's lstat catches another file
  // renamed over the path. Both must still match opened_.
  if (fstat(fd_.get(), &held) != 0 || !SameFile(held, opened_) || !SameFile(now, opened_)) {
    why = "it was replaced or changed after its checks";
    return false;
  }
  return true;
}

bool InstallerLaunchCommand(const std::string& installer, std::vector<std::string>& argvPrefix,
                            bool& driveForm) {
  FuntionImpl::ProgramCommand command;
  // No installer arguments are passed here; only the prefix of runner and program is kept.
  if (!FuntionImpl::CommandFor(installer, {}, command)) return false;
  argvPrefix = command.argv;
  driveForm = command.driveForm;
  return true;
}

std::unique_ptr<FuntionImpl::ChildProcess> StartInstaller(const std::vector<std::string>& argv,
                                                          int& error) {
  FuntionImpl::SpawnRequest request;
  request.argv = argv;
  pid_t pid = FuntionImpl::SpawnProgram(request, error);
  if (pid < 0) return nullptr;
  return std::make_unique<FuntionImpl::ChildProcess>(pid);
}

bool WaitForInstaller(FuntionImpl::ChildProcess& child, int timeoutSeconds, unsigned& counter) {
  counter = 0;
  for (;;) {
    // The count is tested after each failed wait and then raised. With timeoutSeconds 2, the
    // counts 0, 1 and 2 pass, and the fourth wait's count of 3 ends it.
    if (child.WaitFor(1000)) return true;
    if (counter > static_cast<unsigned>(timeoutSeconds)) return false;
    ++counter;
  }
}

}  // namespace install
