// Start-up and exit of the built program: the single-instance rule, automatic-run mode,
// the work folder, the "debug" console and the orderly exit. Each run gets its own
// HOME, TMPDIR and runtime folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Common/InstallUIMainWnd.h"
#include "config/Configure.h"
#include "Common/wWinMain.h"
#include "MakerSim.h"
#include "ProgramMachine.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "platform/Sync.h"
#include "uikit/Control.h"
#include "package/SkinPackage.h"

using common::InstallUIMainWnd;
using common::KitFlagFor;
using common::WorkerThreadSlots;
using common::WorkFolderFor;

namespace {

using testutil::ReadAll;

using testutil::Eventually;
using testutil::ListDir;
using testutil::Running;
using testutil::WaitExit;

// The program's machine; each run's standard output goes to a file of its own.
class Machine : public testutil::ProgramMachine {
 public:
  Machine() : ProgramMachine("startup") {}

  // A copy of the built program with configure values changed; it contacts nobody.
  std::string Program(const std::string& name, const std::vector<std::string>& configs = {}) {
    return Pack(name, {}, configs);
  }

  struct Process {
    pid_t pid = -1;
    std::string stdoutPath;
  };
  Process Start(const std::string& program, const std::vector<std::string>& args = {}) {
    static std::atomic<int> n{0};
    Process p;
    p.stdoutPath = Root() + "/stdout." + std::to_string(++n);
    p.pid = ProgramMachine::Start(program, args, p.stdoutPath);
    return p;
  }
};

bool LogHas(const std::string& path, const std::string& text) {
  return ReadAll(path).find(text) != std::string::npos;
}

bool AnyLogHas(const Machine& m, const std::string& text, size_t count = 1,
               const std::string& folder = "VexlorScreenRecorder_setup") {
  size_t found = 0;
  for (const auto& log : m.Logs(folder)) found += LogHas(log, text);
  return found >= count;
}

// Stops a running program the way a session asks it to close; its exit code.
int Close(pid_t pid) {
  kill(pid, SIGTERM);
  return WaitExit(pid);
}

const char kReady[] = " Request For Product Config -- ";

TEST(Startup, ASecondStartEndsAtOnceWhileTheFirstRuns) {
  Machine m;
  std::string prog = m.Program("installer");
  Machine::Process first = m.Start(prog);
  ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady); }));
  testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", m.Run().c_str());
  ASSERT_TRUE(platform::WindowBeacon::FindWindow("QV_UI_Frame_168"));

  // The window answers: the second start asks it to come forward and ends.
  Machine::Process second = m.Start(prog);
  EXPECT_EQ(WaitExit(second.pid), 0);
  EXPECT_TRUE(Running(first.pid));
  EXPECT_EQ(m.Logs().size(), 1u) << "the second start made no window";

  // Another copy of the same downloader, another id: unaffected.
  std::string other = m.Program("other", {"Downloader_id=169"});
  Machine::Process third = m.Start(other);
  ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady, 2); }));
  EXPECT_TRUE(Running(third.pid));
  EXPECT_EQ(Close(third.pid), 0);
  EXPECT_EQ(Close(first.pid), 0);
}

TEST(Startup, TheMutexAloneAlsoStopsASecondStart) {
  Machine m;
  std::string prog = m.Program("installer");
  testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", m.Run().c_str());
  platform::InstanceLock held;
  bool existed = true;
  ASSERT_TRUE(held.Create("ZQK_Downloader_168", existed));
  ASSERT_FALSE(existed);
  Machine::Process p = m.Start(prog);
  EXPECT_EQ(WaitExit(p.pid), 0);
  EXPECT_TRUE(m.Logs().empty());
  // Without a downloader id the mutex name ends in 0.
  platform::InstanceLock zero;
  ASSERT_TRUE(zero.Create("ZQK_Downloader_0", existed));
  std::string noId = m.Program("noid", {"Downloader_id="});
  Machine::Process q = m.Start(noId);
  EXPECT_EQ(WaitExit(q.pid), 0);
}

TEST(Startup, AutomaticRunStartsASecondInstanceNormally) {
  Machine m;
  // An unattended run clicks Install by itself: its download addresses lead nowhere
  // but to a closed local port.
  std::string prog = m.Program(
      "installer", {"Download_url=http://dl.localhost:9/recorder/VexlorScreenRecorder_setup.exe",
                    "Extra_download_url=http://127.0.0.1:9/downloads/extra/VexlorScreenRecorder_setup.exe"});
  testutil::WriteAll(m.Root() + "/bin/qv_downloader.cfg", "[Settings]\nAutoRun=1\n");
  Machine::Process first = m.Start(prog);
  ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady); }));
  Machine::Process second = m.Start(prog);
  ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady, 2); }));
  EXPECT_TRUE(Running(first.pid));
  EXPECT_TRUE(Running(second.pid));
  EXPECT_EQ(Close(second.pid), 0);
  EXPECT_EQ(Close(first.pid), 0);
  for (const auto& log : m.Logs()) EXPECT_TRUE(LogHas(log, " Wait exit 3")) << log;

  // AutoRun=2 is not automatic-run mode.
  testutil::WriteAll(m.Root() + "/bin/qv_downloader.cfg", "[Settings]\nAutoRun=2\n");
  Machine::Process third = m.Start(prog);
  ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady, 3); }));
  Machine::Process fourth = m.Start(prog);
  EXPECT_EQ(WaitExit(fourth.pid), 0);
  EXPECT_EQ(Close(third.pid), 0);
  EXPECT_EQ(m.Logs().size(), 3u);
}

TEST(Startup, TheWorkFolderIsNamedByTheFirstNonCdnAddress) {
  struct Case {
    std::string download, extra;
    std::vector<std::string> tmpEntries;  // what the run leaves in TMPDIR
    std::string logFolder;                // under TMPDIR, else on the desktop
  } cases[] = {
      // The download address is on the CDN: the extra address names the folder.
      {"http://dl.vexlor.com/r/cdn_pick.exe", "https://www.vexlor.com/x/setup_a.exe",
       {"setup_a"}, "setup_a"},
      // The first non-CDN address in document order wins.
      {"https://www.vexlor.com/d/first_pick.exe", "https://www.vexlor.com/x/setup_b.exe",
       {"first_pick", "setup_b"}, "setup_b"},
      // An empty address does not count.
      {"", "https://www.vexlor.com/x/setup_c.exe", {"setup_c"}, "setup_c"},
      // No "." after the last "/": the work folder is TMPDIR itself, nothing is made.
      {"https://www.vexlor.com/download", "http://cdn.vexlor.com/x/pkg.zip", {}, ""},
  };
  for (const Case& c : cases) {
    Machine m;
    std::string prog = m.Program("installer", {"Download_url=" + c.download, "Extra_download_url=" + c.extra});
    Machine::Process p = m.Start(prog);
    std::string logDir = c.logFolder.empty() ? m.Root() + "/home/Desktop/pkg" : m.Tmp() + "/" + c.logFolder;
    auto ready = [&] {
      for (const auto& n : ListDir(logDir))
        if (LogHas(logDir + "/" + n, kReady)) return true;
      return false;
    };
    ASSERT_TRUE(Eventually(ready)) << c.download << " | " << c.extra;
    // The usage reporting keeps its daily record in the work folder; with TMPDIR as the
    // work folder that record is the one file the run leaves there (with its temporary
    // copy while the window's first report rewrites it).
    auto entries = ListDir(m.Tmp());
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const std::string& n) { return n.rfind("galog.json", 0) == 0; }),
                  entries.end());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, c.tmpEntries) << c.download << " | " << c.extra;
    EXPECT_EQ(Close(p.pid), 0);
  }
}

TEST(Startup, OnlyTheExactWordDebugShowsStandardOutput) {
  Machine m;
  std::string prog = m.Program("installer");
  struct {
    std::vector<std::string> args;
    bool shows;
  } cases[] = {{{"debug"}, true}, {{}, false}, {{"debug", ""}, false}, {{"DEBUG"}, false},
               {{"/debug"}, false}, {{"debug", "x"}, false}};
  size_t runs = 0;
  for (const auto& c : cases) {
    Machine::Process p = m.Start(prog, c.args);
    ++runs;
    ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady, runs); }));
    EXPECT_EQ(Close(p.pid), 0);
    std::string out = ReadAll(p.stdoutPath);
    std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " +" : "");
    if (c.shows) {
      // The firewall step's lines and the log's lines.
      EXPECT_NE(out.find("WindowsFirewallInitialize failed: 0x80040154"), std::string::npos) << out;
      EXPECT_NE(out.find(kReady), std::string::npos) << out;
      EXPECT_NE(out.find(" Wait exit 3"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "") << what;
    }
  }
}

TEST(Startup, TheOrderlyExitWritesItsLinesAndFreesTheNamedObjects) {
  Machine m;
  std::string prog = m.Program("installer");
  Machine::Process p = m.Start(prog);
  ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady); }));
  EXPECT_EQ(Close(p.pid), 0);
  ASSERT_EQ(m.Logs().size(), 1u);
  std::string log = ReadAll(m.Logs()[0]);
  size_t at = 0;
  for (const char* line : {" Downloader version: " VX_VERSION_TEXT ", 64Bit: True", kReady,
                           " Wait exit 1", "InstallUIMainWnd WaitForAllThreadExit",
                           " Wait exit 2", " Wait exit 3"}) {
    size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  // The line shape of the log.
  EXPECT_NE(log.find("--[Thread]("), std::string::npos);
  testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", m.Run().c_str());
  EXPECT_FALSE(platform::WindowBeacon::FindWindow("QV_UI_Frame_168"));
  platform::InstanceLock lock;
  bool existed = true;
  ASSERT_TRUE(lock.Create("ZQK_Downloader_168", existed));
  EXPECT_FALSE(existed) << "the mutex was released";
}

// A crash during start-up, once the window has configured the log (its first line is
// there): the log ends with the crash line in the log's shape, standard output shows it
// too with the "debug" console, and the process ends by the signal. The signal comes
// from outside here; the handler cannot tell it from a fault of the program's own.
TEST(Startup, ACrashDuringStartUpLeavesItsLineAndEndsByTheSignal) {
  Machine m;
  std::string prog = m.Program("installer");
  struct Case {
    int signal;
    const char* name;
    std::vector<std::string> args;
  } cases[] = {{SIGSEGV, "SIGSEGV", {"debug"}}, {SIGBUS, "SIGBUS", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = m.Logs();
    Machine::Process p = m.Start(prog, c.args);
    std::string log;
    ASSERT_TRUE(Eventually([&] {
      for (const auto& path : m.Logs())
        if (std::find(before.begin(), before.end(), path) == before.end()) log = path;
      return !log.empty() && LogHas(log, " Downloader version: ");
    }));
    ASSERT_EQ(kill(p.pid, c.signal), 0);
    EXPECT_EQ(WaitExit(p.pid), -c.signal);
    const std::string line = std::string("CRASH HANDLED; Application has crashed due to [") + c.name + "] signal\n";
    // The handler's line is whole, in the log's own format. Threads that were logging go
    // on until the signal ends the process: their lines may follow it.
    const std::string text = ReadAll(log);
    const size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
    const std::string whole = text.substr(start, at + line.size() - start);
    EXPECT_TRUE(std::regex_match(whole, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}--\[Thread\]\(\d+\) CRASH [^\n]*\n)")))
        << whole;
    const std::string out = ReadAll(p.stdoutPath);
    if (c.args.empty()) EXPECT_EQ(out, "");
    else EXPECT_NE(out.find(line), std::string::npos) << out;
  }
}

TEST(Startup, A32BitSystemRefusesWhenTheProductNeedsIt) {
  if (std::system("setarch i686 true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no 32-bit personality";
  Machine m;
  // setarch runs the program with the kernel reporting a 32-bit machine.
  std::string refusing = m.Program("refusing", {"Support32System=0"});
  std::string wrapper = m.Root() + "/bin/as32";
  testutil::WriteAll(wrapper, "#!/bin/sh\nexec setarch i686 \"$@\"\n");
  chmod(wrapper.c_str(), 0700);
  // "debug" keeps standard output, where the refusal's box is logged before any window.
  Machine::Process p = m.Start(wrapper, {refusing, "debug"});
  EXPECT_EQ(WaitExit(p.pid), 0);
  EXPECT_TRUE(m.Logs().empty()) << "no window was made";
  EXPECT_NE(testutil::ReadAll(p.stdoutPath).find(" A 32-bit system: message box 13 answered 1"), std::string::npos)
      << testutil::ReadAll(p.stdoutPath);

  std::string allowing = m.Program("allowing", {"Support32System=1"});
  Machine::Process q = m.Start(wrapper, {allowing});
  ASSERT_TRUE(Eventually([&] { return AnyLogHas(m, kReady); }));
  EXPECT_TRUE(AnyLogHas(m, ", 64Bit: False"));
  EXPECT_EQ(Close(q.pid), 0);
}

TEST(StartupRules, KitFlagAndWorkFolder) {
  for (int id : {277, 278}) EXPECT_TRUE(KitFlagFor(id)) << id;
  for (int id : {276, 279, 0, 168}) EXPECT_FALSE(KitFlagFor(id)) << id;
  struct {
    const char* url;
    const char* folder;
    bool create;
  } cases[] = {
      {"https://www.vexlor.com/downloads/setup_a.exe", "/t//setup_a", true},
      {"https://www.vexlor.com/downloads/setup.a.b.exe", "/t//setup", true},
      {"https://www.vexlor.com/download", "/t/", false},
      {"no-slash.exe", "/t/", false},
      {"", "/t/", false},
      {"https://www.vexlor.com/x/.exe", "/t//", true},
  };
  for (const auto& c : cases) {
    bool create = !c.create;
    EXPECT_EQ(WorkFolderFor("/t/", c.url, create), c.folder) << c.url;
    EXPECT_EQ(create, c.create) << c.url;
  }
}

// The exit waits for each worker in its slot, also when the window is long gone, and
// leaves a thread behind once its wait runs out.
TEST(StartupRules, WaitForAllThreadExitWaitsForEverySlot) {
  WorkerThreadSlots slots;
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  int error = 0;
  slots[WorkerThreadSlots::AsyncQuery] = platform::ThreadHandle::Start(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++finished;
      },
      error);
  slots[WorkerThreadSlots::InstallWorker] = platform::ThreadHandle::Start([&] { ++finished; }, error);
  std::thread releaser([&] { release = true; });
  EXPECT_EQ(InstallUIMainWnd::WaitForAllThreadExit(slots), 0);
  EXPECT_EQ(finished.load(), 2);
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(slots[n]) << n;
  releaser.join();

  std::atomic<bool> stuckRelease{false};
  auto stuck = platform::ThreadHandle::Start(
      [&] {
        while (!stuckRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      error);
  slots[WorkerThreadSlots::CrossEndCheck] = stuck;
  slots[WorkerThreadSlots::InstallWorker] = platform::ThreadHandle::Start([&] { ++finished; }, error);
  EXPECT_EQ(InstallUIMainWnd::WaitForAllThreadExit(slots, 20), 0);
  EXPECT_EQ(finished.load(), 3) << "the slot after a stuck one is still waited for";
  stuckRelease = true;
  stuck->Join();  // the thread left behind still ends before the test does
}

}  // namespace

namespace {

// The main window on a loop of the test's own: its first initialisation steps, the
// raise request of a second start, and worker threads that outlive the window.
TEST(MainWindow, InitialisesClosesAndLeavesItsThreadsToTheExit) {
  std::string root = testutil::MakeTempDir("wnd");
  testutil::ScopedRegistry registry;  // the window remembers its first start there
  testutil::ScopedEnv tmp("TMPDIR", (root + "/tmp").c_str());
  testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", root.c_str());
  platform::CreateDirectories(root + "/tmp");
  // The window's server checks start with it: their services are on a closed port.
  const std::string closed = "http://127.0.0.1:" + std::to_string(RefusedPort());
  std::map<std::string, std::string> services;
  for (const char* s : {"DownloadInfo.com", "DownloadInfo.cn", "DownloadInfo.test", "CrossEnd.com",
                        "CrossEnd.cn", "CrossEnd.test"})
    services[s] = closed;
  ASSERT_TRUE(TrustCaFile("", services));

  WorkerThreadSlots slots;
  uikit::ManualClock clock;
  uikit::MessageLoop loop(clock);
  auto window = std::make_shared<InstallUIMainWnd>(slots);
  ASSERT_TRUE(window->Create(loop, "Vexlor Screen Recorder"));
  EXPECT_EQ(window->Values().m_iDownloaderId, 168);
  EXPECT_EQ(window->Values().m_iSiteId, 74);
  EXPECT_EQ(window->Values().m_iLanguageId, 1033);
  EXPECT_EQ(window->Values().m_iNeedStartFlag, 1);
  EXPECT_EQ(window->Values().m_iAdminFlag, 1);
  EXPECT_EQ(window->Values().m_strSoftwareName, "Vexlor Screen Recorder");
  EXPECT_EQ(window->Values().m_iProductUrlIndex, -1);
  ASSERT_NE(window->GetConfigure(), nullptr);
  // The asynchronous query may take its answer over the record until it has ended.
  ASSERT_TRUE(slots[WorkerThreadSlots::AsyncQuery]);
  ASSERT_TRUE(slots[WorkerThreadSlots::AsyncQuery]->WaitFor(60000));
  EXPECT_EQ(window->GetConfigure()->Downloader_id, 168);
  EXPECT_EQ(window->Values().m_strStartTimestamp.size(), 17u);
  EXPECT_EQ(window->Values().m_strDefaultInstallPath, platform::ProgramFilesFolder() + "/Vexlor");
  EXPECT_EQ(window->Values().m_strAlternatePackageFolder, root + "/tmp//VexlorScreenRecorder_setup");
  EXPECT_TRUE(platform::DirectoryExists(window->Values().m_strAlternatePackageFolder));
  uikit::Control* edit = window->GetPage().FindControl("install_file_path_edit");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetText(), window->Values().m_strDefaultInstallPath);
  // The two server checks run from the initialisation on, in slots 2 and 3.
  EXPECT_TRUE(slots[WorkerThreadSlots::AsyncQuery]);
  EXPECT_TRUE(slots[WorkerThreadSlots::CrossEndCheck]);

  // Without a downloader id from the start-up the class is the plain one; a second
  // start reaching it asks for the window, which the loop delivers.
  EXPECT_EQ(window->GetWindowClassName(), "QV_UI_Frame");
  ASSERT_TRUE(platform::WindowBeacon::RaiseWindow("QV_UI_Frame"));
  ASSERT_TRUE(loop.RunUntil([&] { return window->RaiseCount() == 1; }));

  // A worker that is still busy when the window closes.
  std::atomic<bool> release{false}, done{false};
  int error = 0;
  slots[WorkerThreadSlots::InstallWorker] = platform::ThreadHandle::Start(
      [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done = true;
      },
      error);
  uikit::WindowId hwnd = window->GetHWND();
  ASSERT_TRUE(loop.Post(hwnd, uikit::WM_CLOSE));
  EXPECT_EQ(loop.Run(), 0);  // the window posted the quit
  window.reset();
  EXPECT_FALSE(loop.IsWindow(hwnd));
  EXPECT_FALSE(platform::WindowBeacon::FindWindow("QV_UI_Frame"));
  std::thread releaser([&] { release = true; });
  EXPECT_EQ(InstallUIMainWnd::WaitForAllThreadExit(slots), 0);
  EXPECT_TRUE(done.load());
  releaser.join();
}

// A window that no std::shared_ptr holds could not keep itself for its workers and its
// reactions: it is not made, and starts nothing.
TEST(MainWindow, IsMadeOnlyWhenASharedPointerHoldsIt) {
  WorkerThreadSlots slots;
  uikit::ManualClock clock;
  uikit::MessageLoop loop(clock);
  InstallUIMainWnd window(slots);
  EXPECT_FALSE(window.Create(loop, "Vexlor Screen Recorder"));
  EXPECT_EQ(window.GetHWND(), uikit::WindowId{0});
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(slots[n]) << n;
}

}  // namespace
