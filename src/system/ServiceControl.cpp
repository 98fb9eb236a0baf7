#include "system/ServiceControl.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "system/Spawn.h"
#include "system/WindowsRunner.h"

namespace FuntionImpl {

namespace {

// systemctl without a terminal never asks for a password; a stop waits for the unit.
constexpr int kStatusLimitMs = 10000;
constexpr int kStopLimitMs = 60000;

// The exit status of `systemctl ARGS...`, or -1 when it could not run or outlasted the
// limit (it is then left to end by itself).
int Systemctl(const std::string& systemctl, const std::vector<std::string>& args, int limitMs) {
  SpawnRequest request;
  request.argv = {systemctl, "--no-ask-password", "--no-pager"};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  int error = 0;
  pid_t pid = SpawnProgram(request, error);
  if (pid < 0) return -1;
  ChildProcess child(pid);
  if (!child.WaitFor(limitMs)) {
    child.Abandon();
    return -1;
  }
  const int status = child.Status();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SystemdRuns() {
  // What sd_booted() asks: systemd made this folder at boot.
  struct stat st;
  return lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ProductServiceName(int softwareId) {
  switch (softwareId) {
    case 6: return "QuorvelaneWinAdService";
    case 105: return "QuorvelaneDataRecoveryService";
    default: return std::string();
  }
}

int StopProductService(int softwareId) {
  const std::string name = ProductServiceName(softwareId);
  if (name.empty()) return 0;
  const std::string systemctl = ResolveRunner("systemctl");
  if (systemctl.empty() || !SystemdRuns()) return 1;
  const std::string unit = name + ".service";
  // systemctl status: 0 running, 1 to 3 not running, 4 no such unit.
  const int status = Systemctl(systemctl, {"status", unit}, kStatusLimitMs);
  if (status == 4) return 2;
  if (status < 0 || status > 4) return 3;
  if (status != 0) return 0;
  // A stop returns once the unit has stopped.
  return Systemctl(systemctl, {"stop", unit}, kStopLimitMs) == 0 ? 0 : 4;
}

}  // namespace FuntionImpl
