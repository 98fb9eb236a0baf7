// The reporting library loaded by a program that names no settings at all, as an
// installer script loads it: it reaches the services of the deployment settings that lie
// beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "MakerSim.h"
#include "ProgramMachine.h"
#include "TestUtil.h"
#include "package/DeploymentSettings.h"
#include "package/PackageWriter.h"
#include "platform/IniFile.h"

namespace {

const std::string kHost = std::string(VX_BINARY_DIR) + "/weblog_host";

SimReply Answer(int status, const std::string& body) {
  SimReply r;
  r.status = status;
  r.body = body;
  return r;
}

// A machine of its own with a copy of the library in a folder of programs, and beside it
// the build's deployment settings with every service of the library on the simulator.
class LibraryInAnotherProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library keeps the machine's identity in /var/lib when run as root.
    if (geteuid() == 0 && !testutil::PrivateVarLibUsable()) GTEST_SKIP() << "a root run needs a private /var/lib";
    ASSERT_TRUE(sim_.Start());
    ServeGa4Collector(sim_);
    ServeAnalyticsCollector(sim_);
    ServeWeblogServices(sim_);
    const std::string bin = machine_.Root() + "/bin/";
    library_ = bin + "libvxweblog.so";
    testutil::WriteAll(library_, testutil::ReadAll(VX_WEBLOG_LIBRARY));
    package::PackageEntries entries;
    ASSERT_TRUE(package::ReadAllEntries(testutil::SkinZipBytes(), entries));
    platform::IniFile ini = platform::IniFile::FromText(entries[package::deployment::kSettingsEntry]);
    std::map<std::string, std::string> settings = SimReportSettings(sim_);
    settings["Tls.ExtraCaBundle"] = sim_.CaFile();
    for (const auto& kv : settings) {
      const size_t dot = kv.first.find('.');
      ini.Set(kv.first.substr(0, dot), kv.first.substr(dot + 1), kv.second);
    }
    testutil::WriteAll(bin + "deployment.ini", ini.ToText());
  }

  // Runs the host to its end: its exit status and standard output.
  std::string Run(const std::vector<std::string>& args, int& exitStatus) {
    const std::string out = machine_.Root() + "/host.out";
    std::vector<std::string> all = {library_};
    all.insert(all.end(), args.begin(), args.end());
    exitStatus = testutil::WaitExit(machine_.Start(kHost, all, out));
    return testutil::ReadAll(out);
  }

  MakerSim sim_;
  testutil::ProgramMachine machine_{"wlhost"};
  std::string library_;
};

TEST_F(LibraryInAnotherProgram, ABareObjectAnswersEveryOperationAtTheServicesBesideIt) {
  int status = -1;
  const std::string out = Run({"object"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "InitUserIdentity 0 1001\n"
            "QueryTools 0 <Tools><Tool id=\"1\"/></Tools>\n"
            "QueryDownloader 0 <Downloader><Site_id>74</Site_id></Downloader>\n"
            "SendUserLog 0\n"
            "ReportLog 0\n"
            "SubmitFeedback 0\n"
            "SendEventHit 0\n"
            "SoftDataReport 0\n"
            "SendGA4Event 0\n");
  std::vector<std::string> paths;
  for (const auto& r : sim_.Requests()) paths.push_back(r.method + " " + r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /downloads/service/softwarelog.txt", "GET /csv",
                                             "GET /QueryTools", "GET /QueryDownloader", "GET /AddUserLog",
                                             "GET /ReportLog", "POST /api/v1/ticket/feedback", "POST /collect",
                                             "POST /collect", "POST /g/collect"}));
}

// NSISLog's thread confirms nothing on a first run and sends its entry; on the next run a
// log service that cannot confirm the stored identity costs one attempt of three
// requests, after which the new object, knowing no identity, sends nothing.
TEST_F(LibraryInAnotherProgram, NSISLogSendsItsEntryAndGivesUpAfterOneUnconfirmedIdentity) {
  int status = -1;
  EXPECT_EQ(Run({"nsis", "10201", "5", "1", "74"}, status), "NSISLog 0\n");
  EXPECT_EQ(status, 0) << "the thread ended";
  auto sent = sim_.RequestsTo("/AddUserLog");
  ASSERT_EQ(sent.size(), 1u);
  for (const auto& p : std::vector<std::pair<std::string, std::string>>{
           {"USER_ID", "1001"}, {"OP_ID", "00010201"}, {"Result", "00000001"}, {"SoftWareID", "00000005"},
           {"LanguageId", "00000001"}, {"SiteID", "00000074"}, {"ResultData", ""}, {"OutIP", "203.0.113.7"}})
    EXPECT_EQ(sent[0].Param(p.first), p.second) << p.first;

  sim_.ClearRequests();
  sim_.SetAnswer("GET", "/QueryUser", Answer(503, ""));
  EXPECT_EQ(Run({"nsis", "10201", "5", "1", "74"}, status), "NSISLog 0\n");
  EXPECT_EQ(status, 0) << "the thread ended";
  EXPECT_EQ(sim_.CountTo(kSimServiceAddressPath), 1u);
  EXPECT_EQ(sim_.CountTo("/QueryUser"), 3u);
  EXPECT_EQ(sim_.CountTo("/AddUserLog"), 0u);
}

}  // namespace
