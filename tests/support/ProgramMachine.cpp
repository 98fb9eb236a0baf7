/*
 * Gives each test a throwaway machine under a fresh temporary root, packs copies of the built
 * program into its bin folder and starts them there with posix_spawn. The constructor fills env_,
 * which every Start merges with the caller's variables and the test process's own.
 * PrivateVarLibUsable decides once per process whether a root run is wrapped so that /var/lib is
 * the root's varlib folder. Running and WaitExit wait on the pid that Start returns.
 */
#include "ProgramMachine.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "TestUtil.h"
#include "platform/Owned.h"
#include "platform/Paths.h"

// Start copies the test's own variables from it.
extern char** environ;

namespace testutil {

namespace {

// Every maker service of the deployment settings: a copy packed offline contacts nobody.
const char* const kServiceSettings[] = {
    "DownloadInfo.com",  "DownloadInfo.cn", "DownloadInfo.test",          "CrossEnd.com",
    "CrossEnd.cn",       "CrossEnd.test",   "Report.AnalyticsCollector", "Report.AnalyticsTestCollector",
    "WebLog.LogService", "WebLog.ServiceAddressFile", "WebLog.Feedback",  "WebLog.Location"};
// These take a host and port, not a URL, so they get the same closed port without a scheme.
const char* const kServiceHostSettings[] = {"Report.Ga4Host", "WebLog.CollectV1Host"};

}  // namespace

ProgramMachine::ProgramMachine(const std::string& prefix) : root_(MakeTempDir(prefix)) {
  for (const char* d : {"home", "tmp", "run", "state", "config", "cache", "bin", "varlib"})
    platform::CreateDirectories(root_ + "/" + d);
  env_ = {{"HOME", root_ + "/home"},           {"TMPDIR", root_ + "/tmp"},
          {"XDG_RUNTIME_DIR", root_ + "/run"},   {"XDG_STATE_HOME", root_ + "/state"},
          {"XDG_CONFIG_HOME", root_ + "/config"}, {"XDG_CACHE_HOME", root_ + "/cache"},
          {"LANG", "C"}};
}

std::string ProgramMachine::Pack(const std::string& name, const std::map<std::string, std::string>& settings,
                                 const std::vector<std::string>& configs, bool offline) {
  const std::string out = root_ + "/bin/" + name;
  std::string cmd = std::string(VX_BINARY_DIR) + "/vxpack pack '" + VX_PROGRAM_PATH + "' '" + out + "'";
  if (offline) {
    for (const char* s : kServiceSettings)
      if (!settings.count(s)) cmd += std::string(" --setting ") + s + "=http://127.0.0.1:9";
    for (const char* s : kServiceHostSettings)
      if (!settings.count(s)) cmd += std::string(" --setting ") + s + "=127.0.0.1:9";
  }
  for (const auto& s : settings) cmd += " --setting '" + s.first + "=" + s.second + "'";
  for (const auto& c : configs) cmd += " --config '" + c + "'";
  // A failed pack is recorded as a test failure, but the path is still returned.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return out;
}

pid_t ProgramMachine::Start(const std::string& program, const std::vector<std::string>& args,
                            const std::string& stdoutPath, bool privateVarLib,
                            const std::vector<std::string>& env) {
  std::map<std::string, std::string> own = env_;
  // Each entry splits at its first '=', so "A=b=c" sets A to "b=c"; it overrides env_ and earlier
  // entries.
  for (const std::string& kv : env) own[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const std::string key = kv.substr(0, kv.find('='));
    if (!own.count(key) && key != "DISPLAY" && key != "WAYLAND_DISPLAY" && key.rfind("LC_", 0) != 0)
      envText.push_back(kv);
  }
  for (const auto& kv : own) envText.push_back(kv.first + "=" + kv.second);
  // posix_spawn does not search PATH, so program must be a path; with the wrapper, sh gets the
  // varlib folder as $0 and the program with its arguments as $@, and exec leaves the program
  // running under the returned pid.
  std::vector<std::string> argText{program};
  argText.insert(argText.end(), args.begin(), args.end());
  // Run as root, the program keeps its machine hive in /var/lib.
  if (privateVarLib && PrivateVarLibUsable())
    argText.insert(argText.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                                     "-c", "mount --bind \"$0\" /var/lib && exec \"$@\"", root_ + "/varlib"});
  std::vector<char*> envp, argv;
  for (auto& s : envText) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  for (auto& s : argText) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output is redirected; standard error stays the test's own.
  if (stdoutPath.empty())
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&fa, Home().c_str());
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0) << program;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

std::vector<std::string> ProgramMachine::Logs(const std::string& folder) const {
  std::vector<std::string> logs;
  const std::string dir = Tmp() + "/" + folder;
  for (const auto& n : ListDir(dir))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) logs.push_back(dir + "/" + n);
  return logs;
}

bool PrivateVarLibUsable() {
  // A non-root run never tries unshare.
  static const bool usable =
      geteuid() == 0 && std::system("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
  return usable;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (platform::OwnedDir d{opendir(dir.c_str())}) {
    while (dirent* e = readdir(d.get())) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
  }
  return names;
}

bool Running(pid_t pid) {
  int status = 0;
  // A child that has ended is reaped here, so a later WaitExit on it gets -1000; a waitpid error
  // also gives false.
  return waitpid(pid, &status, WNOHANG) == 0;
}

int WaitExit(pid_t pid) {
  int status = 0;
  // -1000 matches no exit status (0 to 255) and no negated signal; a child ended by SIGKILL gives
  // -9.
  if (waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace testutil
