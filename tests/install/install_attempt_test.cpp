// The install attempt without the window: each deciding stage on its own against the
// maker-services simulator and real files, and whole attempts told to a view that keeps
// what the window would have received.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DesktopProxySettings.h"
#include "ForwardProxy.h"
#include "MakerSim.h"
#include "PeFixture.h"
#include "RecordingShell.h"
#include "SessionBus.h"
#include "TestUtil.h"
#include "TinyProxy.h"
#include "config/Configure.h"
#include "flow/FlowCatalogue.h"
#include "install/AttemptStages.h"
#include "install/Failures.h"
#include "install/InstallAttempt.h"
#include "install/InstallerRun.h"
#include "download/DownLoadImpl.h"
#include "install/PackageFiles.h"
#include "net/CLibcurlTool.h"
#include "net/ProxyCredentials.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "system/WindowsRunner.h"
#include "report/SingleUserLog.h"
#include "system/Shell.h"
#include "uikit/Page.h"
#include "winprogs/TestPrograms.h"

using flow::kNoUsableUrl;
using flow::WM_DOWNLOAD_FAILED;
using flow::WM_PACKAGE_SAVED;
using flow::WM_SIGNATURE_FAILED;
using flow::WM_VERIFY_STARTED;
using install::AfterInstall;
using install::AttemptDownloader;
using install::AttemptPaths;
using install::AttemptSettings;
using install::ChooseConfiguration;
using install::ChooseDownloadAddress;
using install::DecideAfterInstall;
using install::DownloadFailureBox;
using install::DownloadFailureOf;
using install::FailureRow;
using install::InnoSetupExitMeaning;
using install::InstallAttempt;
using install::InstallAttemptView;
using install::InstallerCommandInput;
using install::InstallerFailure;
using install::InstallerFailureFlowError;
using install::InstallerOutcome;
using install::InstallerStart;
using install::PrepareInstallerStart;
using install::RefusalFailure;
using install::RunInstaller;
using install::UsableAddress;
using install::UserLogReports;
using install::VerifiedInstaller;

namespace {

// The desktop's settings of this test program are in memory of its own (GSettings' memory
// backend, chosen before anything reads them), never those of the user running it.
const testutil::ScopedEnv g_privateDesktopSettings("GSETTINGS_BACKEND", "memory");

const char kAnswer[] =
    "<Downloader>\n"
    "  <Downloader_id>168</Downloader_id>\n"
    "  <Site_id>74</Site_id>\n"
    "  <Software_name>Vexlor Screen Recorder</Software_name>\n"
    "  <Software_version>9.8.7.6</Software_version>\n"
    "  <Process_name>VexlorScreenRecorder.exe</Process_name>\n"
    "  <Download_url>http://127.0.0.1:1/direct.exe</Download_url>\n"
    "  <Extra_download_url>http://127.0.0.1:1/extra.exe</Extra_download_url>\n"
    "  <Md5>0123456789abcdef0123456789abcdef</Md5>\n"
    "</Downloader>";

// Ends the processes started from `program` (an installer left running at its time-out).
void EndProgram(const std::string& program) {
  const platform::OwnedDir proc(opendir("/proc"));
  if (!proc) return;
  while (dirent* e = readdir(proc.get())) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string cmdline = testutil::ReadAll("/proc/" + std::string(e->d_name) + "/cmdline");
    if (cmdline.compare(0, program.size() + 1, program + std::string(1, '\0')) == 0) kill(pid, SIGKILL);
  }
}

class AttemptStages : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(TrustSimulatorCa(sim_, {{"DownloadInfo.com", sim_.HttpUrl("")},
                                        {"DownloadInfo.cn", sim_.HttpUrl("")},
                                        {"DownloadInfo.test", sim_.HttpUrl("")},
                                        {"Installer.Runner", runner_}}));
    ASSERT_TRUE(page_.Load("InstallMainWnd.xml"));
  }

  MakerSim sim_;
  testutil::ScopedUserFolders folders_{"attempt"};
  std::string runner_ = folders_.root() + "/runner/setup-runner";
  uikit::Page page_;
};

TEST_F(AttemptStages, TheConfigurationComesFromTheServiceElseFromTheEmbeddedFile) {
  struct Case {
    const char* what;
    const char* answer;
    bool loadedBefore;
    int source;
    size_t queries;
  };
  for (const Case& c :
       {Case{"the service answers", kAnswer, false, config::CConfigure::SourceService, 1},
        Case{"the service has no document", "busy", false, config::CConfigure::SourceFile, 1},
        Case{"a record loaded earlier stays", kAnswer, true, config::CConfigure::SourceFile, 0}}) {
    SCOPED_TRACE(c.what);
    sim_.SetDownloadInfo(c.answer, c.answer == kAnswer ? 200 : 503);
    sim_.ClearRequests();
    config::CConfigure config(168, 1033, 74);
    if (c.loadedBefore) config.loadFromPage(page_, true);
    ChooseConfiguration(config, page_, UserLogReports());
    EXPECT_EQ(config.ConfigState, config::CConfigure::StateLoaded);
    EXPECT_EQ(config.ConfigSource, c.source);
    EXPECT_EQ(sim_.CountTo(MakerSim::kDownloadInfoPath), c.queries);
    if (c.source == config::CConfigure::SourceService) {
      EXPECT_EQ(config.Software_version, "9.8.7.6");
    } else {
      EXPECT_EQ(config.Extra_download_url, page_.ReadLabelText("Extra_download_url"));
    }
  }
}

TEST_F(AttemptStages, TheAddressIsTheFirstThatIsNoCdnAndAnOlderSystemFallsBack) {
  sim_.AddFile("/present_vxwin.exe", "build for older systems");
  const std::string direct = sim_.HttpUrl("/direct.exe");
  const std::string older = sim_.HttpUrl("/missing_vxwin.exe");
  const std::string present = sim_.HttpUrl("/present_vxwin.exe");
  const std::string cdn = "http://cdn.vexlor.localhost/a.exe";
  struct Case {
    const char* what;
    std::vector<std::string> candidates;
    float osVersion;
    std::string chosen;
    bool usable;
  };
  for (const Case& c : std::vector<Case>{
           {"a CDN address is passed over", {cdn, direct}, 10.0f, direct, true},
           {"only CDN addresses", {cdn}, 10.0f, "", false},
           {"no candidate", {}, 10.0f, "", false},
           {"an older system's build that is missing", {older}, 6.1f, direct, true},
           {"an older system's build that exists", {present}, 6.1f, present, true},
           {"a current system never probes", {older}, 10.0f, older, true}}) {
    SCOPED_TRACE(c.what);
    const std::string url = ChooseDownloadAddress(c.candidates, "Vexlor Screen Recorder", c.osVersion,
                                                  direct, cdn);
    EXPECT_EQ(url, c.chosen);
    EXPECT_EQ(UsableAddress(url), c.usable);
  }
}

TEST_F(AttemptStages, TheInstallerCommandLineIsTheArgumentVectorAndATooLongOneIsRefused) {
  const std::string dir = testutil::MakeTempDir("cmd");
  const std::string native = dir + "/setup";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), native));
  const std::string pe = dir + "/setup.exe";
  testutil::WriteAll(pe, pefixture::MinimalPe(4096));
  InstallerCommandInput input;
  input.installDir = "/opt/Vexlor/Vexlor Screen Recorder";
  input.tempFolder = dir + "/";
  input.logName = "Setup.log";

  InstallerStart start = PrepareInstallerStart(native, input);
  EXPECT_EQ(start.refusal, InstallerStart::None);
  ASSERT_FALSE(start.argv.empty());
  EXPECT_EQ(start.argv[0], native);
  EXPECT_NE(start.line.find(" /DIR=\"/opt/Vexlor/Vexlor Screen Recorder/\" "), std::string::npos)
      << start.line;
  EXPECT_NE(std::find(start.argv.begin(), start.argv.end(), "/DIR=/opt/Vexlor/Vexlor Screen Recorder/"),
            start.argv.end());

  EXPECT_EQ(PrepareInstallerStart(pe, input).refusal, InstallerStart::NoRunner) << "no runner is there yet";
  platform::CreateDirectories(folders_.root() + "/runner");
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), runner_));
  start = PrepareInstallerStart(pe, input);
  EXPECT_EQ(start.refusal, InstallerStart::None);
  ASSERT_GE(start.argv.size(), 2u);
  EXPECT_EQ(start.argv[0], runner_);
  EXPECT_EQ(start.argv[1], pe);

  input.installDir = "/opt/" + std::string(1000, 'v');
  EXPECT_EQ(PrepareInstallerStart(native, input).refusal, InstallerStart::TooLong);
}

// The hexadecimal UTF-8 text the starter is handed, back as text.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

TEST_F(AttemptStages, UnderWineTheStarterHandsOverTheLineWhenItIsBesideTheProgram) {
  if (winprogs::Starter64().empty()) GTEST_SKIP() << "x86_64-w64-mingw32-gcc was not found when the build was configured";
  const std::string dir = testutil::MakeTempDir("starter");
  const std::string pe = dir + "/work/setup.exe";
  platform::CreateDirectories(dir + "/work");
  platform::CreateDirectories(dir + "/app");
  platform::CreateDirectories(dir + "/runner");
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::WindowsInstaller(), pe));  // a 64-bit Windows program
  // A runner named like wine's 64-bit loader (it is never started here).
  const std::string wine = dir + "/runner/wine64";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), wine));
  ASSERT_TRUE(TrustSimulatorCa(sim_, {{"Installer.Runner", wine}}));
  testutil::ScopedOverride program(platform::OverrideProgramPath, dir + "/app/vexlor_installer",
                                 std::string());
  InstallerCommandInput input;
  input.installDir = "/opt/Vexlor/Vexlor Screen Recorder";
  input.tempFolder = dir + "/work/";
  input.logName = "Setup.log";

  // Without the starter beside the program: the pieces as arguments, and a log line.
  testutil::LogCapture log;
  InstallerStart start = PrepareInstallerStart(pe, input);
  EXPECT_EQ(start.refusal, InstallerStart::None);
  EXPECT_FALSE(start.throughStarter);
  ASSERT_GE(start.argv.size(), 3u);
  EXPECT_EQ(start.argv[1], pe);
  EXPECT_EQ(start.argv[2], "/VERYSILENT");
  EXPECT_TRUE(log.Has(" No starter vxwinstart64.exe beside the program")) << log.Text();

  // With it: the starter gets the installer and the whole line, the program in quotes
  // before the logged line.
  ASSERT_TRUE(winprogs::CopyStarters(dir + "/app"));
  start = PrepareInstallerStart(pe, input);
  EXPECT_EQ(start.refusal, InstallerStart::None);
  EXPECT_TRUE(start.throughStarter);
  EXPECT_EQ(start.runner, wine);
  ASSERT_EQ(start.argv.size(), 4u);
  EXPECT_EQ(start.argv[0], wine);
  EXPECT_EQ(start.argv[1], dir + "/app/vxwinstart64.exe");
  EXPECT_EQ(FromHex(start.argv[2]), FuntionImpl::ToDriveForm(pe));
  EXPECT_EQ(FromHex(start.argv[3]), "\"" + FuntionImpl::ToDriveForm(pe) + "\"" + start.line);
  EXPECT_NE(start.line.find(" /DIR=\"Z:\\opt\\Vexlor\\Vexlor Screen Recorder\\\" "), std::string::npos) << start.line;
}

TEST_F(AttemptStages, APathTheLineCannotCarryInQuotesIsRefused) {
  const std::string dir = testutil::MakeTempDir("uncarriable");
  const std::string native = dir + "/setup";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), native));
  struct Case {
    std::string installDir, tempFolder;
    InstallerStart::Refusal refusal;
    std::string why;
  } cases[] = {
      {"/opt/Vexlor Apps/Vexlor", dir + "/", InstallerStart::None, ""},
      {"/opt/a\" /LANG=xx \"b", dir + "/", InstallerStart::Uncarriable,
       "the install directory holds a double quote: /opt/a\" /LANG=xx \"b"},
      {"/opt/line\nbreak", dir + "/", InstallerStart::Uncarriable,
       "the install directory holds a control character: /opt/line\nbreak"},
      {"/opt/Vexlor", "/tmp/q\"uote/", InstallerStart::Uncarriable,
       "the temporary folder holds a double quote: /tmp/q\"uote/"},
  };
  for (const Case& c : cases) {
    InstallerCommandInput input;
    input.installDir = c.installDir;
    input.tempFolder = c.tempFolder;
    input.logName = "Setup.log";
    const InstallerStart start = PrepareInstallerStart(native, input);
    EXPECT_EQ(start.refusal, c.refusal) << c.installDir;
    EXPECT_EQ(start.uncarriable, c.why);
    EXPECT_EQ(RefusalFailure(start.refusal), c.refusal == InstallerStart::None ? InstallerFailure::StartFailed
                                                                              : InstallerFailure::Uncarriable);
  }
}

TEST_F(AttemptStages, TheInstallerRunsFromTheHeldFileAndIsWaitedFor) {
  struct Case {
    const char* what;
    bool hang;
    bool replace;
    bool openFolder;  // its folder writable by others
    int failWith;     // the installer exits with this before installing (0: it installs)
    InstallerOutcome::Result result;
    bool started;
    InstallerFailure notStarted;
    int exitCode;
  };
  const InstallerFailure none = InstallerFailure::StartFailed;
  for (const Case& c :
       {Case{"it ends", false, false, false, 0, InstallerOutcome::Finished, true, none, 0},
        Case{"it fails with 5", false, false, false, 5, InstallerOutcome::Finished, true, none, 5},
        Case{"it never ends", true, false, false, 0, InstallerOutcome::TimedOut, true, none, -1},
        Case{"it was replaced after its checks", false, true, false, 0, InstallerOutcome::NotStarted, false,
             InstallerFailure::ChangedAfterChecks, -1},
        Case{"its folder is open to others", false, false, true, 0, InstallerOutcome::NotStarted, false,
             InstallerFailure::NotHeld, -1}}) {
    SCOPED_TRACE(c.what);
    const std::string dir = testutil::MakeTempDir("run");
    const std::string installer = dir + "/setup";
    ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), installer));
    if (c.hang) winprogs::MakeHang(installer);
    if (c.failWith) winprogs::MakeFail(installer, c.failWith);
    if (c.openFolder) {
      ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    }
    VerifiedInstaller held;
    std::string why;
    EXPECT_EQ(held.Open(installer, why), !c.openFolder) << why;
    if (c.replace) {
      testutil::WriteAll(installer + ".new", "another program");
      ASSERT_EQ(rename((installer + ".new").c_str(), installer.c_str()), 0);
    }
    InstallerCommandInput input;
    input.installDir = dir + "/app";
    const InstallerStart start = PrepareInstallerStart(installer, input);
    bool started = false;
    const InstallerOutcome outcome = RunInstaller(start, held, 0, [&] { started = true; });
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(started, c.started);
    EXPECT_EQ(winprogs::InstallerStarted(installer), c.started);
    if (c.result == InstallerOutcome::NotStarted) {
      EXPECT_EQ(outcome.notStarted, c.notStarted);
    }
    if (c.result == InstallerOutcome::Finished) {
      EXPECT_EQ(outcome.exitCode, c.exitCode);
    }
    if (c.hang) {
      EXPECT_EQ(outcome.waits, 1u);
      EndProgram(installer);
    }
  }
}

TEST(InstallerFailures, EachHasItsOwnFlowErrorAndEveryInnoSetupCodeItsMeaning) {
  std::set<std::string> labels;
  for (InstallerFailure why : {InstallerFailure::NoRunner, InstallerFailure::RunnerLacks,
                               InstallerFailure::CommandTooLong, InstallerFailure::NotHeld,
                               InstallerFailure::ChangedAfterChecks, InstallerFailure::StartFailed,
                               InstallerFailure::ExitCode, InstallerFailure::NoProduct,
                               InstallerFailure::Uncarriable}) {
    const std::string label = InstallerFailureFlowError(why);
    EXPECT_NE(label, "DL016") << "no time-out";
    EXPECT_TRUE(labels.insert(label).second) << label;
  }
  const std::string unknown = InnoSetupExitMeaning(9);
  EXPECT_EQ(unknown, InnoSetupExitMeaning(-1));
  std::set<std::string> meanings;
  for (int code = 0; code <= 8; ++code) meanings.insert(InnoSetupExitMeaning(code));
  EXPECT_EQ(meanings.size(), 9u);
  EXPECT_EQ(meanings.count(unknown), 0u);
}

// Each result of the download engine: the flow error of a failed try and the box the
// window shows; no usable address and unknown values get the general failure box.
TEST(DownloadFailures, EachResultHasItsFlowErrorAndItsBox) {
  struct Case {
    download::EnumErrorCode result;
    const char* flowError;
    int box;
  };
  for (const Case& c : {Case{download::EnumErrorCode::GetContentLengthFailed, "DL012", 8},
                        Case{download::EnumErrorCode::OpenLocalFileFailed, "DL017", 8},
                        Case{download::EnumErrorCode::CreateThreadsFailed, "DL017", 8},
                        Case{download::EnumErrorCode::NetworkNotAlive, "DL010", 9},
                        Case{download::EnumErrorCode::NoSpeedTooLong, "DL011", 10},
                        Case{download::EnumErrorCode::CdnFailed, "DL017", 10},
                        Case{download::EnumErrorCode::DownloadIncomplete, "DL017", 8},
                        Case{download::EnumErrorCode::TooManyRedirects, "DL022", 8},
                        Case{download::EnumErrorCode::ProxyRefused, "DL017", 9}}) {
    const auto value = static_cast<uintptr_t>(c.result);
    SCOPED_TRACE(value);
    const FailureRow failure = DownloadFailureOf(c.result);
    EXPECT_STREQ(flow::FlowErrorLabel(failure.flowError), c.flowError);
    ASSERT_NE(failure.logLine, nullptr);
    EXPECT_EQ(DownloadFailureBox(value), c.box);
  }
  EXPECT_EQ(flow::FlowErrorLabel(DownloadFailureOf(download::EnumErrorCode::Success).flowError), nullptr);
  for (uintptr_t other : {uintptr_t{0}, uintptr_t{3}, kNoUsableUrl, uintptr_t{1000}})
    EXPECT_EQ(DownloadFailureBox(other), 8) << other;
}

TEST(AfterInstall, TheProductPageTheRestartAndTheStartFollowTheirSettings) {
  const auto label = [](const std::string& name) { return "page:" + name; };
  struct Case {
    int languageIndex;
    bool autoRun;
    int needStart;
    std::string page;
    bool restart, start;
  };
  for (const Case& c : {Case{0, false, 1, "page:product_url_english", false, true},
                        Case{19, true, 0, "page:product_url_czech", true, false},
                        Case{20, false, 2, "", false, false},
                        Case{-1, true, 1, "", true, true}}) {
    SCOPED_TRACE(c.languageIndex);
    const AfterInstall after = DecideAfterInstall(c.languageIndex, c.autoRun, c.needStart, label);
    EXPECT_EQ(after.productPage, c.page);
    EXPECT_EQ(after.restartProgram, c.restart);
    EXPECT_EQ(after.startProduct, c.start);
  }
}

// What the window would have received, in order.
class RecordingView : public InstallAttemptView {
 public:
  void Post(uint32_t msg, uintptr_t wParam) override { Add({msg, wParam}); }
  void Progress(int percent) override { lastProgress = percent; }
  bool NotePackageSize(int64_t size) override {
    if (size_ != 0) return false;
    size_ = size;
    return true;
  }
  int64_t PackageSize() const override { return size_; }
  void AddressChosen(const std::string& url) override { address = url; }
  void PackageChosen(const std::string& path) override { package = path; }
  void ForgetConfiguration() override { forgotten = true; }
  void ChecksDone(bool) override {}
  void SetupDone(bool) override {}
  void ReleaseInstance() override {}
  void StartProduct() override { productStarted = true; }

  std::vector<std::pair<uint32_t, uintptr_t>> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::string address, package;
  bool forgotten = false;
  bool productStarted = false;
  int lastProgress = -1;

 private:
  void Add(std::pair<uint32_t, uintptr_t> m) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(m);
  }
  mutable std::mutex mutex_;
  std::vector<std::pair<uint32_t, uintptr_t>> messages_;
  int64_t size_ = 0;
};


using Messages = std::vector<std::pair<uint32_t, uintptr_t>>;

// libcurl learns the proxy's scheme from a first 407 on a connection: each refusal is
// followed on its own connection by the authenticated request, which goes through.
void ExpectNegotiatedThenPassed(const ForwardProxy& proxy) {
  const std::vector<ForwardProxy::Conversation> talks = proxy.Conversations();
  for (const ForwardProxy::Conversation& talk : talks)
    EXPECT_TRUE(talk.answers == "p" || talk.answers == "7p") << talk.target << ": " << talk.answers;
  EXPECT_LE(proxy.Refusals(), talks.size());
}

class WholeAttempt : public AttemptStages {
 protected:
  // A record as the service would have filled it, its one candidate `url`.
  config::CConfigure Config(const std::string& url, const std::string& extraUrl) const {
    config::CConfigure config(168, 1033, 74);
    config.ConfigState = config::CConfigure::StateLoaded;
    config.ConfigSource = config::CConfigure::SourceService;
    config.Software_name = "Vexlor Screen Recorder";
    config.Software_version = "1.0";
    config.Extra_download_url = extraUrl;
    if (!url.empty()) config.RemotePaths = {url};
    return config;
  }
  int Run(const config::CConfigure& config, RecordingView& view) {
    AttemptPaths paths;
    paths.tempFolder = platform::TempFolder();
    paths.workFolderName = "work";
    paths.packageFolder = folders_.root() + "/saved";
    paths.packageName = "package_1.0.apk";
    paths.installDir = folders_.root() + "/programs/Vexlor";
    paths.programPath = folders_.root() + "/app/vexlor_installer";
    platform::CreateDirectories(paths.packageFolder);
    AttemptSettings settings;
    settings.pageLabel = [this](const std::string& name) { return page_.ReadLabelText(name.c_str()); };
    InstallAttempt attempt(config, paths, settings, view, UserLogReports(), AttemptDownloader(), shell_);
    const int result = attempt.Run();
    package_ = attempt.PackagePath();
    return result;
  }
  std::vector<std::string> FlowErrors(size_t from) const {
    std::vector<std::string> out;
    const auto queue = report::CSingleUserLog::Instance()->Ga4Queue();
    for (size_t i = from; i < queue.size(); ++i)
      if (queue[i].action == "FlowError") out.push_back(queue[i].label);
    return out;
  }

  testutil::RecordingShell shell_;  // the attempts here open nothing
  std::string package_;
};

TEST_F(WholeAttempt, APackageIsSavedWithoutAWindow) {
  const std::string bytes(300 * 1024, 'p');
  sim_.AddFile("/package.apk", bytes);
  RecordingView view;
  EXPECT_EQ(Run(Config(sim_.HttpUrl("/package.apk"), sim_.HttpUrl("/package.apk")), view), 1);
  EXPECT_EQ(view.Messages(), (Messages{{WM_PACKAGE_SAVED, 0}}));
  EXPECT_EQ(view.address, sim_.HttpUrl("/package.apk"));
  EXPECT_EQ(package_, folders_.root() + "/saved/package_1.0.apk");
  EXPECT_EQ(view.package, package_);  // the window clears the download there
  EXPECT_EQ(testutil::ReadAll(package_), bytes);
}

// The proxy settings come from the environment. The log names each proxy without its user
// name and password, while the download still goes through the proxy with them: the proxy
// refuses a request without the right credentials, so a saved package shows they were sent.
TEST_F(WholeAttempt, AProxysCredentialsAreUsedAndNeverLogged) {
  const std::string bytes(300 * 1024, 'p');
  sim_.AddFile("/package.apk", bytes);
  // Every credential below holds "vxuser" or "Secret" (also when decoded), so the log must
  // hold neither.
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;  // "PROXY" stands for the proxy's host and port
    std::string user, password;               // as the proxy receives them
    bool tls;                                 // the package's address is https (a tunnel)
    std::vector<std::string> logged;          // "PROXY" as above
  };
  const std::vector<Case> cases = {
      {"http_proxy",
       {{"http_proxy", "http://vxuser1:Secret-h7f3@PROXY"}},
       "vxuser1", "Secret-h7f3", false,
       {" Proxy info2: http=http://***@PROXY\n"}},
      {"https_proxy, through a tunnel",
       {{"https_proxy", "http://vxuser2:Secret-s91c@PROXY/"}},
       "vxuser2", "Secret-s91c", true,
       {" Proxy info2: https=http://***@PROXY/\n"}},
      {"all_proxy, percent-encoded, without a scheme",
       {{"all_proxy", "vxuser%40three:Secret%3Aa%40b2@PROXY"}},
       "vxuser@three", "Secret:a@b2", false,
       {" Proxy info2: ***@PROXY\n"}},
      {"no_proxy with a password, beside http_proxy",
       {{"http_proxy", "http://vxuser4:Secret-n5e0@PROXY"},
        {"no_proxy", "localhost,http://vxuser5:Secret-b2d8@bypass.vexlor.localhost:8080,.lan"}},
       "vxuser4", "Secret-n5e0", false,
       {" Proxy info2: http=http://***@PROXY\n",
        " Proxy info3: localhost,http://***@bypass.vexlor.localhost:8080,.lan\n"}},
  };
  const auto withProxy = [](std::string text, const std::string& proxy) {
    for (size_t at; (at = text.find("PROXY")) != std::string::npos;) text.replace(at, 5, proxy);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardProxy proxy(c.user, c.password);
    ASSERT_GT(proxy.Port(), 0);
    const auto env = testutil::ProxyEnvironment(c.env, proxy.HostAndPort());
    install::RemoveDownload(folders_.root() + "/saved/package_1.0.apk");
    testutil::LogCapture log;
    RecordingView view;
    const std::string url = sim_.Url("/package.apk", c.tls);
    EXPECT_EQ(Run(Config(url, url), view), 1);
    EXPECT_EQ(view.Messages(), (Messages{{WM_PACKAGE_SAVED, 0}}));
    EXPECT_TRUE(testutil::ReadAll(package_) == bytes) << "the package as hosted";

    const std::vector<std::string> heads = proxy.Heads();
    const std::string through = c.tls ? "CONNECT 127.0.0.1:" + std::to_string(sim_.HttpsPort()) + " "
                                      : " " + url + " HTTP/1.1\r\n";
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(),
                            [&](const std::string& h) { return h.find(through) != std::string::npos; }))
        << "the package came through the proxy";
    ExpectNegotiatedThenPassed(proxy);

    const std::string text = log.Text();
    for (const std::string& line : c.logged)
      EXPECT_NE(text.find(withProxy(line, proxy.HostAndPort())), std::string::npos) << line << "\n" << text;
    for (const char* secret : {"Secret", "vxuser"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// The proxy is answered in the scheme it asks for, in the clear and through a tunnel.
// Credentials it refuses end the attempt at once with a result of their own: the proxy
// sees the negotiation and one authenticated request, not four tries of five probes.
// No password or user name reaches the log either way.
TEST_F(WholeAttempt, AProxyGetsTheSchemeItAsksForAndRefusedCredentialsEndTheAttempt) {
  const std::string bytes(300 * 1024, 'd');
  sim_.AddFile("/package.apk", bytes);
  using Scheme = ForwardProxy::Scheme;
  struct Case {
    const char* what;
    Scheme scheme;
    bool tls;
    const char* password;  // in the proxy address; the proxy wants "Secret-r8k2"
  };
  const Case cases[] = {
      {"Basic", Scheme::Basic, false, "Secret-r8k2"},
      {"Digest", Scheme::Digest, false, "Secret-r8k2"},
      {"Digest, through a tunnel", Scheme::Digest, true, "Secret-r8k2"},
      {"Basic, wrong password, through a tunnel", Scheme::Basic, true, "Secret-wrong"},
      {"Digest, wrong password", Scheme::Digest, false, "Secret-wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardProxy proxy("vxuser9", "Secret-r8k2", c.scheme);
    ASSERT_GT(proxy.Port(), 0);
    const std::string address = std::string("http://vxuser9:") + c.password + "@PROXY";
    const auto env = testutil::ProxyEnvironment({{"http_proxy", address}, {"https_proxy", address}}, proxy.HostAndPort());
    install::RemoveDownload(folders_.root() + "/saved/package_1.0.apk");
    testutil::LogCapture log;
    RecordingView view;
    const size_t before = report::CSingleUserLog::Instance()->Ga4Queue().size();
    const std::string url = sim_.Url("/package.apk", c.tls);
    const std::string target = c.tls ? "127.0.0.1:" + std::to_string(sim_.HttpsPort()) : url;
    const bool right = std::string(c.password) == "Secret-r8k2";
    EXPECT_EQ(Run(Config(url, url), view), right ? 1 : -1);
    std::vector<std::string> packageTalks;
    for (const ForwardProxy::Conversation& talk : proxy.Conversations())
      if (talk.target == target) packageTalks.push_back(talk.answers);
    const std::string text = log.Text();

    if (right) {
      EXPECT_EQ(view.Messages(), (Messages{{WM_PACKAGE_SAVED, 0}})) << text;
      EXPECT_TRUE(testutil::ReadAll(package_) == bytes) << "the package as hosted";
      EXPECT_FALSE(packageTalks.empty()) << "the package came through the proxy";
      EXPECT_NE(std::find(packageTalks.begin(), packageTalks.end(), "7p"), packageTalks.end())
          << "the scheme was learnt from the proxy's 407";
      ExpectNegotiatedThenPassed(proxy);
    } else {
      EXPECT_EQ(view.Messages(),
                (Messages{{WM_DOWNLOAD_FAILED, static_cast<uintptr_t>(download::EnumErrorCode::ProxyRefused)}}));
      EXPECT_EQ(FlowErrors(before), std::vector<std::string>{"DL017"}) << "one try";
      // The size probe, and the first segment's request that goes out beside it: on each
      // connection the negotiation and one authenticated request, then nothing more. The
      // first refusal stops the other connection, maybe before its second request.
      EXPECT_GE(packageTalks.size(), 1u);
      EXPECT_LE(packageTalks.size(), 2u);
      EXPECT_NE(std::find(packageTalks.begin(), packageTalks.end(), "77"), packageTalks.end())
          << "the negotiation and one refused authenticated request";
      for (const std::string& answers : packageTalks)
        EXPECT_TRUE(answers == "7" || answers == "77") << answers;
      for (const std::string& line :
           {" Proxy http://***@" + proxy.HostAndPort() + " refused the request (407): its credentials are missing or wrong\n",
            std::string(" Download failed: the proxy refused the credentials\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    for (const char* secret : {"Secret", "vxuser"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// The proxy takes the credentials for the size probe, then refuses them to the segments'
// requests (its password was changed meanwhile): the attempt ends as if the probe had been
// refused, at once and with the same result, and no worker asks again after its refusal.
TEST_F(WholeAttempt, CredentialsRefusedDuringTheSegmentsEndTheAttemptLikeARefusedProbe) {
  const std::string bytes(2 * 4194304 + 1000, 's');  // three segments
  sim_.AddFile("/package.apk", bytes);
  ForwardProxy proxy("vxuser6", "Secret-q3m8");
  ASSERT_GT(proxy.Port(), 0);
  // The size probe passes; the segments' requests, and the first one that goes out beside
  // the probe, are refused, in whatever order they reach the proxy.
  proxy.PassOnly("HEAD");
  const auto env = testutil::ProxyEnvironment({{"http_proxy", "http://vxuser6:Secret-q3m8@PROXY"}}, proxy.HostAndPort());
  install::RemoveDownload(folders_.root() + "/saved/package_1.0.apk");
  testutil::LogCapture log;
  RecordingView view;
  const size_t before = report::CSingleUserLog::Instance()->Ga4Queue().size();
  const std::string url = sim_.HttpUrl("/package.apk");
  EXPECT_EQ(Run(Config(url, url), view), -1);
  const std::string text = log.Text();
  EXPECT_EQ(view.Messages(),
            (Messages{{WM_DOWNLOAD_FAILED, static_cast<uintptr_t>(download::EnumErrorCode::ProxyRefused)}}))
      << text;
  EXPECT_EQ(FlowErrors(before), std::vector<std::string>{"DL017"}) << "one try";
  const std::vector<SimRequest> received = sim_.RequestsTo("/package.apk");
  ASSERT_EQ(received.size(), 1u) << "the size probe alone reached the origin";
  EXPECT_EQ(received[0].method, "HEAD");
  // Each worker is refused once at most: the first refusal stops every further request.
  EXPECT_GE(proxy.RefusedCredentials(), 1u);
  EXPECT_LE(proxy.RefusedCredentials(),
            static_cast<size_t>(download::CDownLoadImpl::WorkerCount(sysconf(_SC_NPROCESSORS_ONLN))));
  for (const char* line : {" the proxy refused the credentials, no more requests\n",
                           " Download failed: the proxy refused the credentials\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  for (const char* secret : {"Secret", "vxuser"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// Debian's own proxy, tinyproxy, between the attempt and the origin, wanting a password
// the attempt takes from the environment's address or from the desktop's settings. Every
// request the origin received carries tinyproxy's "Via". tinyproxy refuses wrong
// credentials with 401 (after its 407): the attempt ends at once as for a 407, not after
// four tries. Neither the password nor the user name reaches the log.
TEST_F(WholeAttempt, ThroughTinyproxyTheOriginHearsOnlyTheProxyAndRefusedCredentialsEndTheAttempt) {
  if (TinyProxy::Binary().empty()) GTEST_SKIP() << "tinyproxy is missing (scripts/install-deps.sh installs tinyproxy-bin)";
  const std::string bytes(300 * 1024, 't');
  sim_.AddFile("/package.apk", bytes);
  struct Case {
    const char* what;
    const char* envPassword;      // in http_proxy's address; nullptr: no proxy in the environment
    const char* desktopPassword;  // in the desktop's settings; nullptr: the desktop sets no proxy
    bool right;
  };
  const Case cases[] = {
      {"the environment's address", "Secret-t7q1", nullptr, true},
      {"the desktop's settings", nullptr, "Secret-t7q1", true},
      {"a wrong password in the environment's address", "Secret-wrong", nullptr, false},
      {"a wrong password in the desktop's settings", nullptr, "Secret-wrong", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TinyProxy proxy;
    ASSERT_TRUE(proxy.Start("vxuser7", "Secret-t7q1")) << proxy.Error();
    std::map<std::string, std::string> vars;
    if (c.envPassword) vars["http_proxy"] = std::string("http://vxuser7:") + c.envPassword + "@PROXY";
    const auto env = testutil::ProxyEnvironment(vars, proxy.HostAndPort());
    testutil::DesktopProxySettings desktop;
    if (c.desktopPassword) desktop.Manual(proxy.Port(), {}, "vxuser7", c.desktopPassword);
    install::RemoveDownload(folders_.root() + "/saved/package_1.0.apk");
    sim_.ClearRequests();
    testutil::LogCapture log;
    RecordingView view;
    const size_t before = report::CSingleUserLog::Instance()->Ga4Queue().size();
    const std::string url = sim_.HttpUrl("/package.apk");
    EXPECT_EQ(Run(Config(url, url), view), c.right ? 1 : -1);
    const std::string text = log.Text();
    const std::vector<std::string> through = proxy.Requests();
    // The size probes and the segments' requests, as tinyproxy logged them.
    const auto count = [&](const std::string& method) {
      return static_cast<size_t>(std::count_if(through.begin(), through.end(), [&](const std::string& r) {
        return r.find(method + " " + url + " HTTP/1.") != std::string::npos;
      }));
    };
    const size_t probes = count("HEAD");
    const size_t package = probes + count("GET");

    if (c.right) {
      EXPECT_EQ(view.Messages(), (Messages{{WM_PACKAGE_SAVED, 0}})) << text;
      EXPECT_TRUE(testutil::ReadAll(package_) == bytes) << "the package as hosted";
      const std::vector<SimRequest> received = sim_.Requests();
      EXPECT_FALSE(received.empty());
      for (const SimRequest& r : received)
        EXPECT_NE(r.Header("Via").find("tinyproxy"), std::string::npos) << r.method << " " << r.target;
      EXPECT_GE(package, received.size()) << proxy.Log();
    } else {
      EXPECT_EQ(view.Messages(),
                (Messages{{WM_DOWNLOAD_FAILED, static_cast<uintptr_t>(download::EnumErrorCode::ProxyRefused)}}))
          << text;
      EXPECT_EQ(FlowErrors(before), std::vector<std::string>{"DL017"}) << "one try";
      EXPECT_TRUE(sim_.Requests().empty()) << "the origin was never reached";
      // The probe's request that learns the scheme and the one with the refused
      // credentials. The first segment's request beside it makes the same two, unless the
      // probe's refusal stops it before the first or the second.
      EXPECT_EQ(probes, 2u) << proxy.Log();
      EXPECT_LE(package - probes, 2u) << proxy.Log();
      // The line names the refusal as it came: tinyproxy's 401.
      for (const std::string& line : {" Proxy http://***@" + proxy.HostAndPort() +
                                          " refused the request (401): its credentials are missing or wrong\n",
                                      std::string(" Download failed: the proxy refused the credentials\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    for (const char* secret : {"Secret", "vxuser"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

// The desktop's settings in mode "auto" name a proxy auto-configuration file on the
// origin: the package's host goes through the proxy it names (tinyproxy's "Via" on every
// request the origin received), another host goes direct.
TEST_F(WholeAttempt, TheDesktopsAutomaticConfigurationSendsTheDownloadThroughItsProxyAndOtherHostsDirect) {
  const std::string missing = MissingPacRunner();
  if (!missing.empty()) GTEST_SKIP() << missing << " is missing (scripts/install-deps.sh installs it)";
  testutil::ScopedSessionBus bus;
  ASSERT_TRUE(bus.Ok()) << "dbus-daemon did not start";
  TinyProxy proxy;
  ASSERT_TRUE(proxy.Start("", "")) << proxy.Error();
  const std::string bytes(300 * 1024, 'a');
  sim_.AddFile("/package.apk", bytes);
  sim_.AddFile("/other.txt", "direct");
  SimFileOptions pac;
  pac.contentType = "application/x-ns-proxy-autoconfig";
  sim_.AddFile("/proxy.pac", proxy.PacFile("127.0.0.1"), pac);
  const auto env = testutil::ProxyEnvironment({}, proxy.HostAndPort());
  testutil::DesktopProxySettings desktop;
  desktop.Automatic(sim_.HttpUrl("/proxy.pac", "localhost"));
  sim_.ClearRequests();

  RecordingView view;
  const std::string url = sim_.HttpUrl("/package.apk");
  EXPECT_EQ(Run(Config(url, url), view), 1);
  EXPECT_EQ(view.Messages(), (Messages{{WM_PACKAGE_SAVED, 0}}));
  EXPECT_TRUE(testutil::ReadAll(package_) == bytes) << "the package as hosted";
  const std::vector<SimRequest> package = sim_.RequestsTo("/package.apk");
  EXPECT_FALSE(package.empty());
  for (const SimRequest& r : package)
    EXPECT_NE(r.Header("Via").find("tinyproxy"), std::string::npos) << r.method << " " << r.target;
  const std::vector<SimRequest> pacFetches = sim_.RequestsTo("/proxy.pac");
  EXPECT_FALSE(pacFetches.empty()) << "the configuration file was read";
  for (const SimRequest& r : pacFetches) EXPECT_FALSE(r.HasHeader("Via")) << "fetched direct";

  net::CLibcurlTool tool;
  tool.m_pCurl.reset(curl_easy_init());
  std::string body;
  EXPECT_EQ(tool.httpGet(sim_.HttpUrl("/other.txt", "localhost").c_str(), body, true), CURLE_OK);
  EXPECT_EQ(body, "direct");
  const std::vector<SimRequest> other = sim_.RequestsTo("/other.txt");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_FALSE(other[0].HasHeader("Via")) << other[0].Header("Via");
  for (const std::string& r : proxy.Requests()) EXPECT_EQ(r.find("/other.txt"), std::string::npos) << r;
}

// A view whose user answers the proxy's questions from a list: a user name and password,
// or a cancel (nullopt).
class AskingView : public RecordingView {
 public:
  explicit AskingView(std::vector<std::optional<std::pair<std::string, std::string>>> answers)
      : answers_(std::move(answers)) {}
  bool AskProxyCredentials(bool again, net::ProxyCredentials& typed) override {
    asked.push_back(again);
    if (asked.size() > answers_.size() || !answers_[asked.size() - 1]) return false;
    typed.user = answers_[asked.size() - 1]->first;
    typed.password = answers_[asked.size() - 1]->second;
    return true;
  }
  std::vector<bool> asked;  // each question's `again`

 private:
  std::vector<std::optional<std::pair<std::string, std::string>>> answers_;
};

// A proxy that refuses what its address or the desktop gave has the user asked, at most
// twice in a download; each answer is tried at once, and what the user typed reaches the
// proxy and nothing else: not the log, not the next attempt.
TEST_F(WholeAttempt, RefusedProxyCredentialsAreAskedOfTheUserTwiceAtMost) {
  const std::string bytes(300 * 1024, 'a');
  sim_.AddFile("/package.apk", bytes);
  using Answer = std::optional<std::pair<std::string, std::string>>;
  const Answer right = std::make_pair(std::string("vxuser7"), std::string("Secret-k4m1"));
  const Answer wrong = std::make_pair(std::string("vxuser7"), std::string("Secret-nope"));
  struct Case {
    const char* what;
    const char* address;  // the environment's proxy address ("PROXY": its host and port)
    bool tls;
    std::vector<Answer> answers;
    std::vector<bool> asked;  // the questions' `again`
    bool saved;
  };
  const std::vector<Case> cases = {
      {"no credentials in the address, the first answer works", "http://PROXY", false, {right}, {false}, true},
      {"wrong ones in the address, the second answer works, through a tunnel",
       "http://vxuser7:Secret-wrong@PROXY", true, {wrong, right}, {false, true}, true},
      {"refused twice", "http://PROXY", false, {wrong, wrong}, {false, true}, false},
      {"cancelled", "http://vxuser7:Secret-wrong@PROXY", true, {std::nullopt}, {false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForwardProxy proxy("vxuser7", "Secret-k4m1");
    ASSERT_GT(proxy.Port(), 0);
    const auto env = testutil::ProxyEnvironment({{"http_proxy", c.address}, {"https_proxy", c.address}}, proxy.HostAndPort());
    install::RemoveDownload(folders_.root() + "/saved/package_1.0.apk");
    testutil::LogCapture log;
    AskingView view(c.answers);
    const size_t before = report::CSingleUserLog::Instance()->Ga4Queue().size();
    const std::string url = sim_.Url("/package.apk", c.tls);
    EXPECT_EQ(Run(Config(url, url), view), c.saved ? 1 : -1);
    EXPECT_EQ(view.asked, c.asked);
    EXPECT_FALSE(net::HasTypedProxyCredentials()) << "forgotten when the download ends";
    const std::string text = log.Text();
    if (c.saved) {
      EXPECT_EQ(view.Messages(), (Messages{{WM_PACKAGE_SAVED, 0}})) << text;
      EXPECT_TRUE(testutil::ReadAll(package_) == bytes) << "the package as hosted";
      // The proxy passes a request on only with its user name and password.
      const std::string target = c.tls ? "127.0.0.1:" + std::to_string(sim_.HttpsPort()) : url;
      const std::vector<ForwardProxy::Conversation> talks = proxy.Conversations();
      EXPECT_TRUE(std::any_of(talks.begin(), talks.end(), [&](const ForwardProxy::Conversation& t) {
        return t.target == target && !t.answers.empty() && t.answers.back() == 'p';
      })) << "the package came through the proxy with the typed credentials";
      EXPECT_TRUE(FlowErrors(before).empty());
    } else {
      EXPECT_EQ(view.Messages(),
                (Messages{{WM_DOWNLOAD_FAILED, static_cast<uintptr_t>(download::EnumErrorCode::ProxyRefused)}}));
      EXPECT_EQ(FlowErrors(before), std::vector<std::string>{"DL017"});
      EXPECT_NE(text.find(" Download failed: the proxy refused the credentials\n"), std::string::npos) << text;
    }
    for (const char* secret : {"Secret", "vxuser"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
}

TEST_F(WholeAttempt, NoUsableAddressForgetsTheConfigurationAndTellsTheWindow) {
  RecordingView view;
  const size_t before = report::CSingleUserLog::Instance()->Ga4Queue().size();
  EXPECT_EQ(Run(Config("", ""), view), -1);
  EXPECT_TRUE(view.forgotten);
  EXPECT_EQ(view.Messages(), (Messages{{WM_DOWNLOAD_FAILED, kNoUsableUrl}}));
  EXPECT_EQ(FlowErrors(before), std::vector<std::string>{"DL023"});
}

TEST_F(WholeAttempt, AMissingFileFailsFourTimesAndTheWindowIsToldTheResult) {
  RecordingView view;
  const size_t before = report::CSingleUserLog::Instance()->Ga4Queue().size();
  EXPECT_EQ(Run(Config(sim_.HttpUrl("/missing.exe"), ""), view), -1);
  EXPECT_EQ(view.Messages(), (Messages{{WM_DOWNLOAD_FAILED, 6}}));
  EXPECT_EQ(FlowErrors(before), std::vector<std::string>(4, "DL012"));
  EXPECT_EQ(sim_.CountTo("/missing.exe") >= 4, true);
}

TEST_F(WholeAttempt, AnUnsignedInstallerIsCheckedAndNeverStarted) {
  const std::string bytes = pefixture::MinimalPe(64 * 1024);
  sim_.AddFile("/setup.exe", bytes);
  RecordingView view;
  EXPECT_EQ(Run(Config(sim_.HttpUrl("/setup.exe"), sim_.HttpUrl("/setup.exe")), view), -1);
  EXPECT_EQ(view.Messages(), (Messages{{WM_VERIFY_STARTED, 0}, {WM_SIGNATURE_FAILED, 0}}));
  EXPECT_EQ(testutil::ReadAll(package_), bytes) << "downloaded into the work folder";
  EXPECT_FALSE(view.productStarted);
  EXPECT_TRUE(shell_.calls.empty());
}

}  // namespace
