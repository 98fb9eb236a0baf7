/*
 * Builds a reg add command for the runner and runs it as a child process, waiting a bounded time
 * and turning the way it ended into success or a reason.
 */
#include "system/RunnerRegistry.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstring>

#include "system/Spawn.h"

namespace FuntionImpl {

std::vector<std::string> RunnerRegAddArgs(const std::string& runner, platform::Hive hive,
                                          const std::string& key, const std::string& name,
                                          const std::string& value) {
  // Any hive other than the machine one is written under HKCU; with runner "wine", a non-machine
  // hive, key "Software\A", name "N" and value "V" the vector is wine reg add HKCU\Software\A /v N
  // /t REG_SZ /d V /f.
  const bool machine = hive == platform::Hive::LocalMachine;
  std::vector<std::string> argv = {runner, "reg", "add", (machine ? "HKLM\\" : "HKCU\\") + key,
                                   "/v", name, "/t", "REG_SZ", "/d", value, "/f"};
  if (machine) argv.push_back("/reg:32");
  return argv;
}

bool SetRunnerRegistryString(const std::string& runner, platform::Hive hive, const std::string& key,
                             const std::string& name, const std::string& value, int waitSeconds,
                             std::string& why) {
  SpawnRequest request;
  request.argv = RunnerRegAddArgs(runner, hive, key, name, value);
  int error = 0;
  const pid_t pid = SpawnProgram(request, error);
  if (pid < 0) {
    why = std::string("it could not start: ") + std::strerror(error);
    return false;
  }
  ChildProcess child(pid);
  // The wait is given in milliseconds, so a waitSeconds of 10 waits up to 10000 ms.
  if (!child.WaitFor(waitSeconds * 1000)) {
    kill(pid, SIGKILL);
    child.WaitFor(5000);  // else it is reaped in the background
    why = "it did not end within " + std::to_string(waitSeconds) + " s and was stopped";
    return false;
  }
  const int status = child.Status();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // The reason names the exit code for a normal end, and the signal number otherwise.
  why = WIFEXITED(status) ? "it ended with " + std::to_string(WEXITSTATUS(status))
                          : "it was ended by signal " + std::to_string(WTERMSIG(status));
  return false;
}

}  // namespace FuntionImpl
