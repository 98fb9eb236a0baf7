// The built program's start-up events reach the simulator's collectors, in order, and
// its exit waits until they have left.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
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
#include "ProgramMachine.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "system/SystemInfo.h"

namespace {

using testutil::Eventually;
const auto& Parse = testutil::ParseJson;

// A run of the program on a machine of its own; reading the whole of its diagnostic log.
class ProgramRun : public testutil::ProgramMachine {
 public:
  ProgramRun() : ProgramMachine("rprog") {}

  std::string Log() const {
    std::string text;
    for (const std::string& log : Logs()) text += testutil::ReadAll(log);
    return text;
  }
};

TEST(ReportProgram, TheStartUpEventsReachTheCollectorsInOrderBeforeTheProgramEnds) {
  // Where the program keeps its first-start mark decides whether the system facts go out.
  if (geteuid() == 0 && !testutil::PrivateVarLibUsable()) GTEST_SKIP() << "a root run needs a private /var/lib";

  MakerSim sim;
  ASSERT_TRUE(sim.Start());
  ServeGa4Collector(sim);
  ServeAnalyticsCollector(sim);
  ProgramRun run;
  std::map<std::string, std::string> settings = SimReportSettings(sim);
  settings["Tls.ExtraCaBundle"] = sim.CaFile();
  for (const char* s : {"DownloadInfo.com", "DownloadInfo.cn", "DownloadInfo.test"})
    settings[s] = "http://127.0.0.1:" + std::to_string(RefusedPort());
  // The text between the name's last '_' and last '.' is the program's cross-end token.
  std::string program = run.Pack("installer_CE42.bin", settings);

  for (int start = 1; start <= 2; ++start) {
    sim.ClearRequests();
    pid_t pid = run.Start(program);
    ASSERT_TRUE(Eventually([&] {
      std::string log = run.Log();
      size_t n = 0;
      for (size_t at = log.find(" Request For Product Config -- "); at != std::string::npos;
           at = log.find(" Request For Product Config -- ", at + 1))
        ++n;
      return n == static_cast<size_t>(start);
    }));
    kill(pid, SIGTERM);
    EXPECT_EQ(testutil::WaitExit(pid), 0);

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
                                     "PC/SysScreenResolution", "Download/1.Launch", "Other/ClickToShowTime"};
    if (start == 2) want = {"CrashRate/Start", "Download/1.Launch", "Other/ClickToShowTime"};  // the facts once per computer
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
    // The facts of the window: the version of the record it holds (the embedded one, as
    // the service is not reachable), its display language, the program's token.
    for (const auto& r : sim.RequestsTo(kSimAnalyticsPath)) {
      const Json::Value common = Parse(r.body)["common"];
      EXPECT_EQ(common["product_version"], "1.0.0.0") << r.body;
      EXPECT_EQ(common["tools_lang"], "en") << r.body;
      EXPECT_EQ(common["cross_end_id"], "CE42") << r.body;
      EXPECT_EQ(common["is_new"], start == 1 ? 1 : 0) << r.body;
    }
    const std::string shown = ga4.empty() ? std::string() : ga4.back().Param("ep.qv_label");
    EXPECT_TRUE(!shown.empty() && shown.find_first_not_of("0123456789") == std::string::npos) << shown;
  }
  EXPECT_NE(run.Log().find("CSingleUserLog WaitThreadForExit"), std::string::npos);
}

}  // namespace
