#include "XvfbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "SessionBus.h"
#include "platform/Owned.h"

extern char** environ;

namespace testutil {

namespace {

pid_t Spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

XvfbServer::XvfbServer() {
  platform::UniqueFd readEnd, writeEnd;
  if (!platform::MakePipe(readEnd, writeEnd)) {
    error_ = "pipe failed";
    return;
  }
  // The write end goes to Xvfb as descriptor 3 (dup2 clears close-on-exec).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  writeEnd.reset();
  if (pid_ <= 0) {
    error_ = "Xvfb could not be started";
    return;
  }
  // Blocks until the server is ready (it writes "N\n") or has died (end of file).
  std::string number;
  char ch;
  while (read(readEnd.get(), &ch, 1) == 1 && ch != '\n') number += ch;
  readEnd.reset();
  struct stat st;
  if (number.empty() || stat(("/tmp/.X11-unix/X" + number).c_str(), &st) != 0) {
    error_ = "Xvfb did not come up";
    return;
  }
  display_ = ":" + number;
  StartSessionBus();
}

void XvfbServer::StartSessionBus() {
  if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) {
    hadBusVariable_ = true;
    oldBusVariable_ = old;
  }
  // A bus of this server's own, so that what one test's programs leave on it (the
  // accessibility registry's) does not meet the next test's.
  busAddress_ = StartOwnSessionBus();
  // No bus at all rather than one autolaunched behind the test's back.
  setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.empty() ? "unix:path=/nonexistent" : busAddress_.c_str(), 1);
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0 && !display_.empty()) {
    if (hadBusVariable_)
      setenv("DBUS_SESSION_BUS_ADDRESS", oldBusVariable_.c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

int RunProgram(const std::vector<std::string>& args) {
  pid_t pid = Spawn(args, nullptr);
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testutil
