// The built program's start-up events reach the simulator's collectors, in order, and
// its exit waits until they have left.
#include <gtest/gtest.h>
#include <json/json.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MakerSim.h"
#include "TestUtil.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "system/SystemInfo.h"

extern char** environ;

namespace {

using testutil::Eventually;
const auto& Parse = testutil::ParseJson;

// The machine hive of a program run as root lies in /var/lib; such a run gets a private
// /var/lib (a mount namespace of its own) so that it starts as on a fresh computer and
// leaves the real one alone. False when that cannot be had.
bool PrivateVarLibAvailable() {
  return std::system("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
}

class ProgramRun {
 public:
  ProgramRun() : root_(testutil::MakeTempDir("rprog")) {
    for (const char* d : {"home", "tmp", "run", "state", "config", "cache", "bin", "varlib"})
      platform::CreateDirectories(root_ + "/" + d);
    env_ = {{"HOME", root_ + "/home"},           {"TMPDIR", root_ + "/tmp"},
            {"XDG_RUNTIME_DIR", root_ + "/run"},   {"XDG_STATE_HOME", root_ + "/state"},
            {"XDG_CONFIG_HOME", root_ + "/config"}, {"XDG_CACHE_HOME", root_ + "/cache"},
            {"LANG", "C"}};
  }

  std::string Pack(const std::map<std::string, std::string>& settings) {
    std::string out = root_ + "/bin/installer";
    std::string cmd = std::string(VX_BINARY_DIR) + "/vxpack pack '" + std::getenv("VX_PROGRAM") + "' '" + out + "'";
    for (const auto& s : settings) cmd += " --setting '" + s.first + "=" + s.second + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }

  pid_t Start(const std::string& program, bool privateVarLib) {
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (!env_.count(key) && key != "DISPLAY" && key != "WAYLAND_DISPLAY" && key.rfind("LC_", 0) != 0)
        envText.push_back(kv);
    }
    for (const auto& kv : env_) envText.push_back(kv.first + "=" + kv.second);
    std::vector<std::string> args;
    if (privateVarLib)
      args = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
              "mount --bind \"$0\" /var/lib && exec \"$1\"", root_ + "/varlib", program};
    else
      args = {program};
    std::vector<char*> envp, argv;
    for (auto& s : envText) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    for (auto& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, (root_ + "/home").c_str());
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  // The run's diagnostic log, in the work folder of the default configuration.
  std::string Log() const {
    std::string dir = root_ + "/tmp/VexlorScreenRecorder_setup";
    std::string text;
    if (platform::OwnedDir d{opendir(dir.c_str())}) {
      while (dirent* e = readdir(d.get())) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) text += testutil::ReadAll(dir + "/" + n);
      }
    }
    return text;
  }

 private:
  std::string root_;
  std::map<std::string, std::string> env_;
};

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(ReportProgram, TheStartUpEventsReachTheCollectorsInOrderBeforeTheProgramEnds) {
  // Where the program keeps its first-start mark decides whether the system facts go out.
  bool privateVarLib = geteuid() == 0 && PrivateVarLibAvailable();
  if (geteuid() == 0 && !privateVarLib) GTEST_SKIP() << "a root run needs a private /var/lib";

  MakerSim sim;
  ASSERT_TRUE(sim.Start());
  ServeGa4Collector(sim);
  ServeAnalyticsCollector(sim);
  ProgramRun run;
  std::map<std::string, std::string> settings = SimReportSettings(sim);
  settings["Tls.ExtraCaBundle"] = sim.CaFile();
  for (const char* s : {"DownloadInfo.com", "DownloadInfo.cn", "DownloadInfo.test"})
    settings[s] = "http://127.0.0.1:" + std::to_string(RefusedPort());
  std::string program = run.Pack(settings);

  for (int start = 1; start <= 2; ++start) {
    sim.ClearRequests();
    pid_t pid = run.Start(program, privateVarLib);
    ASSERT_TRUE(Eventually([&] {
      std::string log = run.Log();
      size_t n = 0;
      for (size_t at = log.find(" Request For Product Config -- "); at != std::string::npos;
           at = log.find(" Request For Product Config -- ", at + 1))
        ++n;
      return n == static_cast<size_t>(start);
    }));
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid), 0);

    // Everything was delivered before the program ended: the exit waited for it.
    // Two kinds of event have no fixed place among the queued ones: the window's
    // asynchronous configuration query reports its time from its own thread, and the
    // close is sent at once on the closing thread, ahead of what is still queued.
    std::vector<std::string> hits;
    std::vector<SimRequest> ga4;
    int asyncQueries = 0;
    std::vector<std::string> closes;
    for (const auto& h : sim.RequestsTo(kSimGa4Path)) {
      std::string event = h.Param("ep.qv_category") + "/" + h.Param("ep.qv_action");
      if (event == "Other/AsyncGetCbsTime") {
        ++asyncQueries;
        continue;
      }
      if (event == "CrashRate/Close") {
        closes.push_back(h.Param("ep.qv_label"));
        continue;
      }
      hits.push_back(event);
      ga4.push_back(h);
    }
    EXPECT_EQ(asyncQueries, 1) << "start " << start;
    EXPECT_EQ(closes, std::vector<std::string>{"close01"}) << "start " << start;
    std::vector<std::string> want = {"CrashRate/Start", "PC/SysOS", "PC/SysLanguage",
                                     "PC/SysScreenResolution", "Download/1.Launch"};
    if (start == 2) want = {"CrashRate/Start", "Download/1.Launch"};  // the facts once per computer
    EXPECT_EQ(hits, want) << "start " << start;
    if (start == 1 && ga4.size() == want.size()) {
      float version = 0;
      EXPECT_EQ(ga4[1].Param("ep.qv_label"), FuntionImpl::GetOsNameAndVersion(version) +
                                                (FuntionImpl::IsWow64() ? " 64bit" : " 32bit"));
      EXPECT_EQ(ga4[2].Param("ep.qv_label"), "English_United States");
      EXPECT_EQ(ga4[0].Param("ep.cd4"), "Vexlor Screen Recorder");
    }

    std::vector<std::string> funnel;
    int funnelCloses = 0;
    std::vector<SimRequest> docs;
    for (const auto& r : sim.RequestsTo(kSimAnalyticsPath)) {
      Json::Value a = Parse(r.body)["actions"];
      std::string event = a["event_type"].asString() + "/" + a["core_func_name"].asString() + "/" +
                          a["event_action"].asString();
      if (event == "Keypoint/BeforeDownload/Close") {
        ++funnelCloses;
        continue;
      }
      funnel.push_back(event);
      docs.push_back(r);
    }
    EXPECT_EQ(funnelCloses, 1) << "start " << start;
    std::vector<std::string> wantFunnel = {"Keypoint/null/Start", "CoreFuncEvent/BeforeDownload/CoreFuncStart",
                                           "CoreFuncEvent/BeforeDownload/Launch",
                                           "CoreFuncEvent/BeforeDownload/CoreFuncEnd"};
    EXPECT_EQ(funnel, wantFunnel) << "start " << start;
    if (!docs.empty()) {
      EXPECT_EQ(Parse(docs[0].body)["start"]["entry"].asString(), start == 1 ? "install" : "icon");
    }
  }
  EXPECT_NE(run.Log().find("CSingleUserLog WaitThreadForExit"), std::string::npos);
}

}  // namespace
