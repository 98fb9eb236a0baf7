#include "SessionBus.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <vector>

#include "platform/Owned.h"

extern char** environ;

namespace testutil {

std::string StartOwnSessionBus() {
  // A shell keeps the bus until the pipe on its input reaches end of file, which happens
  // when the kernel closes this process's end at exit.
  platform::UniqueFd address[2], life[2];
  if (!platform::MakePipe(address[0], address[1]) || !platform::MakePipe(life[0], life[1])) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, life[0].get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, address[1].get(), 3);
  std::vector<std::string> args = {"/bin/sh", "-c",
                                   "dbus-daemon --session --nofork --nopidfile --print-address=3 </dev/null & "
                                   "bus=$!; exec 3>&-; cat >/dev/null; kill $bus; wait $bus"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t keeper = -1;
  if (posix_spawn(&keeper, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) keeper = -1;
  posix_spawn_file_actions_destroy(&actions);
  address[1].reset();
  life[0].reset();
  // The address line comes once the bus listens; end of file when it failed.
  std::string line;
  char ch;
  while (keeper > 0 && ::read(address[0].get(), &ch, 1) == 1 && ch != '\n') line += ch;
  // life[1] stays open on purpose (close-on-exec keeps it from every child).
  if (keeper > 0) life[1].release();
  return line;
}

const std::string& ProcessSessionBus() {
  static const std::string address = StartOwnSessionBus();
  return address;
}

}  // namespace testutil
