// The two ends of an installation without the window: the checks before an attempt, the
// configuration choice beside the settings page's question, and the product start. Real
// files, filesystems chosen by the test, the maker-services simulator and the native
// test product; the window is a view that keeps what it was asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include "ChosenFilesystems.h"
#include "MakerSim.h"
#include "RecordingShell.h"
#include "TestUtil.h"
#include "config/Configure.h"
#include "flow/FlowCatalogue.h"
#include "install/AttemptChecks.h"
#include "install/ProductStart.h"
#include "install/SharedConfiguration.h"
#include "platform/Paths.h"
#include "report/SingleUserLog.h"
#include "system/Shell.h"
#include "system/Spawn.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"
#include "winprogs/TestPrograms.h"

using install::ChecksOutcome;
using install::InstallRequest;
using install::ProductStartOutcome;
using testutil::Eventually;

namespace {

// Package size in bytes, 100 000 000, used both as Filesize and as the unit of each disk's free
// space.
constexpr int64_t kSize = 100 * 1000 * 1000;

// The event queue belongs to a process-wide log, so a test counts it before a call and reads only
// what follows, as category/action/label text.
std::vector<std::string> EventsSince(size_t start) {
  std::vector<std::string> out;
  const auto q = report::CSingleUserLog::Instance()->Ga4Queue();
  for (size_t i = start; i < q.size(); ++i) out.push_back(q[i].category + "/" + q[i].action + "/" + q[i].label);
  return out;
}

size_t EventCount() { return report::CSingleUserLog::Instance()->Ga4Queue().size(); }

// The window as the checks see it: the boxes it was asked to show, the path box's text.
class ChecksWindow : public install::ChecksView {
 public:
  // Records each box asked for and always answers 1; the checks' reaction to that answer is part
  // of what the cases expect.
  int ShowMessageBox(flow::EnumMsgType kind) override {
    boxes.push_back(kind);
    return 1;
  }
  // Keeps only the last text; an empty string means the box never moved.
  void PathBoxMoved(const std::string& text) override { pathBox = text; }
  std::vector<int> boxes;
  std::string pathBox;
};

// A copy of the native test product, running until the test ends.
class RunningProduct {
 public:
  // Makes the parent folder from the path up to its last "/", copies the native product there,
  // tells it to hang and starts it. It then waits for the hang marker, so the product is surely
  // running before any check looks for it.
  explicit RunningProduct(const std::string& path) {
    platform::CreateDirectories(path.substr(0, path.rfind('/')));
    EXPECT_TRUE(winprogs::CopyProgram(winprogs::NativeProduct(), path));
    winprogs::MakeProductHang(path);
    int error = 0;
    FuntionImpl::SpawnRequest request;
    request.argv = {path};
    pid_ = FuntionImpl::SpawnProgram(request, error);
    EXPECT_GT(pid_, 0) << error;
    EXPECT_TRUE(Eventually([&] { return platform::FileExists(winprogs::HangingMarker(path)); }));
  }
  // Kills and reaps the product, skipping this when the start failed and pid_ never rose above
  // zero.
  ~RunningProduct() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A record as the service's answer leaves it: the package's size known.
config::CConfigure Answered(const std::string& processName, int64_t size) {
  // The three constructor numbers are passed as given; state and source are set as a loaded
  // service answer would leave them.
  config::CConfigure config(168, 1033, 74);
  config.ConfigState = config::CConfigure::StateLoaded;
  config.ConfigSource = config::CConfigure::SourceService;
  config.Process_name = processName;
  config.Filesize = size;
  return config;
}

// Each case runs the checks once on a fresh set of disks. It compares the outcome, the boxes, the
// events, the path box and the request's folder.
TEST(CheckBeforeAttempt, EachCheckRefusesWithItsBoxAndItsEventsAndTheFolderMovesDown) {
  testutil::LogCapture log;
  const std::string root = testutil::MakeTempDir("checks");
  const std::string product = "Vexlor Screen Recorder";
  platform::CreateDirectories(root + "/small/Programs");
  platform::CreateDirectories(root + "/big/Programs");
  testutil::WriteAll(root + "/a file", "not a folder");
  // The download goes to "/", a filesystem in memory with room for it (no disk, so never
  // a place for the product); the path box starts on the disk "small", which has no room
  // for the product; the disk "big" has `bigFree`.
  const auto disks = [&](uint64_t bigFree) {
    platform::Filesystem memory = ChosenFilesystems::Disk("/", 1, 100 * kSize);
    memory.blockDevice = false;
    return std::vector<platform::Filesystem>{memory, ChosenFilesystems::Disk(root + "/small", 2, kSize),
                                             ChosenFilesystems::Disk(root + "/big", 3, bigFree)};
  };
  // Its file name is the first case's process name, so only that case finds the product running;
  // the rest use `unused`.
  RunningProduct running(root + "/run/VexlorChecksRunning.exe");

  struct Case {
    const char* what;
    config::CConfigure config;
    std::string pathBox;
    uint64_t bigFree;
    ChecksOutcome outcome;
    std::vector<int> boxes;
    std::vector<std::string> events;
    std::string movedTo;     // the path box's new text, when it moved
    std::string installDir;  // the request's folder afterwards, made when the checks passed
  };
  const std::string unused = "VexlorChecksNotRunning.exe";
  // In "no room anywhere" the big disk holds half the package and the small one exactly its size,
  // and both are refused; the size label carries kSize in decimal. In "room on the roomiest disk"
  // the box moves to the same "Programs" subfolder on the big disk. The request's folder is the
  // box's folder plus the product even when the checks refuse, but a folder already ending in the
  // product name is not extended.
  const std::vector<Case> cases = {
      {"the product is running", Answered("VexlorChecksRunning.exe", kSize), root + "/small/Programs", 1000 * kSize,
       ChecksOutcome::ProductRunning, {flow::MsgAppExist}, {}, "", root + "/small/Programs/" + product},
      {"no room anywhere", Answered(unused, kSize), root + "/small/Programs", kSize / 2, ChecksOutcome::NoSpace,
       {flow::MsgNoEnoughSpace}, {"Other/FlowError/DL008", "Other/NoEnoughSpace/install_" + std::to_string(kSize)},
       "", root + "/small/Programs/" + product},
      {"room on the roomiest disk", Answered(unused, kSize), root + "/small/Programs", 1000 * kSize,
       ChecksOutcome::Passed, {}, {}, root + "/big/Programs", root + "/big/Programs/" + product},
      {"a folder the installer's line cannot carry", Answered(unused, 0), root + "/big/Pro\"grams", 1000 * kSize,
       ChecksOutcome::PathError, {flow::MsgPathError}, {"Other/FlowError/DL009"}, "",
       root + "/big/Pro\"grams/" + product},
      {"a folder that cannot be made", Answered(unused, 0), root + "/a file", 1000 * kSize, ChecksOutcome::PathError,
       {flow::MsgPathError}, {"Other/FlowError/DL009"}, "", root + "/a file/" + product},
      {"the folder already names the product", Answered(unused, 0), root + "/big/" + product, 1000 * kSize,
       ChecksOutcome::Passed, {}, {}, "", root + "/big/" + product},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ChosenFilesystems sets the disk list for this case only; the big disk's free space varies by
    // case.
    ChosenFilesystems chosen(disks(c.bigFree));
    InstallRequest request = install::RequestFor(c.pathBox, product, 0, false);
    ChecksWindow window;
    const size_t before = EventCount();
    EXPECT_EQ(install::CheckBeforeAttempt(c.config, root + "/tmp/", product, request, window,
                                          install::UserLogReports()),
              c.outcome);
    EXPECT_EQ(window.boxes, c.boxes);
    EXPECT_EQ(EventsSince(before), c.events);
    EXPECT_EQ(window.pathBox, c.movedTo);
    // The request's box text follows a move; otherwise it keeps the case's starting text.
    EXPECT_EQ(request.pathBoxText, c.movedTo.empty() ? c.pathBox : c.movedTo);
    EXPECT_EQ(request.installDir, c.installDir);
    // The folder exists afterwards only when the checks pass, so a refusal leaves it uncreated.
    EXPECT_EQ(platform::DirectoryExists(c.installDir), c.outcome == ChecksOutcome::Passed);
  }
  // The running check's log line names the matched process name twice.
  EXPECT_TRUE(log.Has("VexlorChecksRunning.exe,VexlorChecksRunning.exeID:")) << log.Text();
}

// Starts the simulator, trusts its certificate for three host names that all lead to it, and loads
// the page description. Members are built in declaration order before SetUp runs, so the user
// folders are scoped before the page loads.
class SharedRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(TrustSimulatorCa(sim_, {{"DownloadInfo.com", sim_.HttpUrl("")},
                                        {"DownloadInfo.cn", sim_.HttpUrl("")},
                                        {"DownloadInfo.test", sim_.HttpUrl("")}}));
    ASSERT_TRUE(page_.Load("InstallMainWnd.xml"));
  }
  MakerSim sim_;
  testutil::ScopedUserFolders folders_{"shared"};
  uikit::Page page_;
};

// The settings page asks the service on a thread of its own while the user chooses; the
// installation's configuration choice works from what the record holds when it begins,
// and an answer that comes after that is dropped.
TEST_F(SharedRecord, TheInstallationsChoiceWinsOverALateAnswerOfTheSettingsPage) {
  const std::string answer =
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
  struct Case {
    const char* what;
    bool settingsFirst;  // the settings page's answer came before Install
    int status;          // the service's status
    bool taken;
    int source;          // the installation's record
    std::vector<std::string> events;
    std::vector<std::string> versions;  // told to the window, in order
  };
  const std::string file = "1.0.0.0";  // the embedded file's version
  // The installation asks synchronously only when no answer is in yet, which is when the Sync
  // event appears before the Async one. The versions list has one more entry when the settings
  // page's answer is taken first.
  const Case cases[] = {
      {"the answer came first", true, 200, true, config::CConfigure::SourceService, {"Other/AsyncGetCbsTime/0"},
       {file, "9.8.7.6", "9.8.7.6"}},
      {"the answer came after Install", false, 200, false, config::CConfigure::SourceService,
       {"Other/SyncGetCbsTime/0", "Other/AsyncGetCbsTime/0"}, {file, "9.8.7.6"}},
      {"the service is down, then answers late", false, 503, false, config::CConfigure::SourceFile,
       {"Other/SyncGetCbsTime/0", "Other/AsyncGetCbsTime/0"}, {file, file}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-200 status comes with the body "busy" rather than the answer.
    sim_.SetDownloadInfo(c.status == 200 ? answer : "busy", c.status);
    testutil::LogCapture log;
    std::vector<std::string> versions;
    const auto told = [&versions](const std::string& v) { versions.push_back(v); };
    install::SharedConfiguration shared;
    // Start gets the same numbers as Answered and reports through `told` each version it tells the
    // window; the first one is the embedded file's.
    shared.Start(168, 1033, 74, page_, told);
    const std::string embedded = shared.Snapshot().Software_version;
    const size_t before = EventCount();
    bool taken = false;
    // In the first case the settings page's answer is taken before the installation chooses; in
    // the others it is asked for only afterwards.
    if (c.settingsFirst) taken = shared.AskBesideSettings(install::UserLogReports(), told);
    const config::CConfigure chosen = shared.ChooseForInstallation(page_, install::UserLogReports(), told);
    if (!c.settingsFirst) {
      // Serving a good answer now shows that a late answer is dropped for its timing, not its
      // content.
      sim_.SetDownloadInfo(answer, 200);  // the late answer would be a good one
      taken = shared.AskBesideSettings(install::UserLogReports(), told);
    }
    EXPECT_EQ(taken, c.taken);
    // The abandon line is logged exactly when the answer was not taken.
    EXPECT_EQ(log.Has(" GetDownloaderInfo(Async) abandon"), !c.taken);
    EXPECT_EQ(chosen.ConfigState, config::CConfigure::StateLoaded);
    EXPECT_EQ(chosen.ConfigSource, c.source);
    // After a late answer the record keeps the installation's choice: with the service down it
    // stays on the file, even though the late answer was good.
    EXPECT_EQ(shared.Snapshot().ConfigSource, c.source) << "the record after a late answer";
    std::vector<std::string> want = c.versions;
    // Entries equal to `file` are replaced by `embedded`, the version the record held before any
    // answer.
    for (std::string& v : want)
      if (v == file) v = embedded;
    EXPECT_EQ(versions, want);
    std::vector<std::string> events = EventsSince(before);
    // Only the last part is replaced, so a slow machine does not change the expected events;
    // category and action are still compared.
    for (std::string& e : events) e = e.substr(0, e.rfind('/')) + "/0";  // whole seconds: 0 on a quick answer
    EXPECT_EQ(events, c.events);
  }
}

// What the product start asked of the window, and the events it sent.
class StartWindow : public install::ProductStartView, public install::AttemptReports {
 public:
  explicit StartWindow(bool hasStartingWindow) : hasStartingWindow_(hasStartingWindow) {}
  void Starting() override { starting = true; }
  // Returns the flag given at construction; false means there is no starting window to show.
  bool ShowStartingWindow(const std::string& program, int gif) override {
    startingWindow.emplace_back(program, gif);
    return hasStartingWindow_;
  }
  void Post(uint32_t msg) override { posts.push_back(msg); }
  void Event(const char* category, const char* action, const std::string& label) override {
    events.push_back(std::string(category) + "/" + action + "/" + label);
  }
  void WaitedEvent(const char* category, const char* action, const std::string& label) override {
    events.push_back(std::string("waited ") + category + "/" + action + "/" + label);
  }
  void Funnel(const char* coreFunc, int step, const char* action) override {
    events.push_back(std::string("funnel ") + coreFunc + "/" + std::to_string(step) + "/" + action);
  }
  bool starting = false;
  std::vector<std::pair<std::string, int>> startingWindow;
  std::vector<uint32_t> posts;
  std::vector<std::string> events;

 private:
  bool hasStartingWindow_;
};

using testutil::RecordingShell;

TEST(StartProduct, TheProductStartsFromTheRequestsFolderOrTheStartingWindowTakesOver) {
  const std::string root = testutil::MakeTempDir("start");
  const std::string installed = root + "/Vexlor Screen Recorder";
  // A name of this test's own: a product it starts must not be taken for a running
  // product by an install attempt of a test running beside it.
  const std::string program = installed + "/bin/VexlorStageStart.exe";
  platform::CreateDirectories(installed + "/bin");
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeProduct(), program));
  // This file is never made; only its path reaches the shell's reveal call.
  const std::string saved = root + "/saved/package_1.0.apk";

  // Every start that goes past the package check begins with these three events.
  const std::vector<std::string> launching = {"Download/7.ProgramLaunch/", "funnel Starting/0/CoreFuncStart",
                                              "funnel Starting/1/ProgramLaunch"};
  // Builds the full expected list. When `waited` is set, the launch and start-window events get a
  // "waited " prefix; the gif number is the start-window label.
  const auto startEvents = [&](const std::string& gif, bool waited) {
    std::vector<std::string> e = launching;
    if (waited) e[0] = "waited " + e[0];
    e.push_back((waited ? "waited " : "") + std::string("Download/9.StartWindow/") + gif);
    e.push_back("funnel Starting/2/StartWindow");
    e.push_back("funnel Starting/0/CoreFuncEnd");
    return e;
  };
  struct Case {
    const char* what;
    std::string extraUrl;
    std::string installDir;
    int gif;
    bool hasStartingWindow;
    ProductStartOutcome outcome;
    std::vector<std::string> events;
    std::vector<uint32_t> posts;
    bool startedDirectly;
    std::vector<std::string> shell;
  };
  // Worked from the cases: a gif of 3 with a starting window hands over to that window with no
  // post. A gif of 0, or no window to show, starts the product here and posts WM_CLOSE. A folder
  // without the program adds the DL019 event and posts WM_PRODUCT_NOT_STARTED. An extra address
  // ending in ".apk" skips all of this and reveals the saved package.
  const std::vector<Case> cases = {
      {"a pause: the starting window starts it", "https://x/setup.exe", installed, 3, true,
       ProductStartOutcome::StartingWindow, startEvents("3", false), {}, false, {}},
      {"no pause: started in its folder, the window closes", "https://x/setup.exe", installed, 0, true,
       ProductStartOutcome::Started, startEvents("0", true), {uikit::WM_CLOSE}, true, {}},
      {"a pause but no starting window to show", "https://x/setup.exe", installed, 3, false,
       ProductStartOutcome::Started, startEvents("3", false), {uikit::WM_CLOSE}, true, {}},
      {"nothing installed there", "https://x/setup.exe", root + "/elsewhere", 0, true,
       ProductStartOutcome::NotStarted,
       [&] {
         std::vector<std::string> e = startEvents("0", true);
         e.push_back("Other/FlowError/DL019");
         return e;
       }(),
       {flow::WM_PRODUCT_NOT_STARTED}, false, {}},
      {"a package only: its file is shown", "https://x/package.apk", installed, 3, true,
       ProductStartOutcome::PackageShown, {}, {}, false, {"reveal " + saved}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share the program file, so starts are counted from before this case.
    const size_t startsBefore = winprogs::StartRecords(program).size();
    install::ProductStartInput input;
    input.config.ConfigState = config::CConfigure::StateLoaded;
    input.config.Extra_download_url = c.extraUrl;
    input.config.Process_name = "VexlorStageStart.exe";
    input.installDir = c.installDir;
    input.gifDuration = c.gif;
    input.adminFlag = 1;
    input.savedPackage = saved;
    StartWindow window(c.hasStartingWindow);
    // RecordingShell keeps each call as text instead of acting on it.
    RecordingShell shell;
    // The same window is passed as view and as reports, so one list holds all events.
    EXPECT_EQ(install::StartProduct(input, window, window, shell), c.outcome);
    EXPECT_EQ(window.events, c.events);
    EXPECT_EQ(window.posts, c.posts);
    EXPECT_EQ(shell.calls, c.shell);
    // Starting is called in every case except the package one.
    EXPECT_EQ(window.starting, c.outcome != ProductStartOutcome::PackageShown);
    if (c.gif != 0 && c.outcome != ProductStartOutcome::PackageShown) {
      ASSERT_EQ(window.startingWindow.size(), 1u);
      // The program path reaches the starting window in double quotes, with the gif value
      // unchanged.
      EXPECT_EQ(window.startingWindow[0], std::make_pair("\"" + program + "\"", c.gif));
    } else {
      EXPECT_TRUE(window.startingWindow.empty());
    }
    if (c.startedDirectly) {
      // The product starts asynchronously, so the test waits for its start record. The product
      // must run in the program's own "bin" folder, not in the install folder itself.
      ASSERT_TRUE(Eventually([&] { return winprogs::StartRecords(program).size() == startsBefore + 1; }));
      EXPECT_EQ(winprogs::StartRecords(program).back().cwd, installed + "/bin");
    } else {
      // Without a direct start, no new start record appears.
      EXPECT_EQ(winprogs::StartRecords(program).size(), startsBefore);
    }
  }
}

}  // namespace
