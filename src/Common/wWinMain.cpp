#include "Common/wWinMain.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Common/DesktopWindows.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/MessageBoxWnd.h"
#include "config/StartupValues.h"
#include "Common/WorkerThreads.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "report/SingleUserLog.h"
#include "system/SystemInfo.h"
#include "platform/CloseSignal.h"
#include "package/EmbeddedPackage.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "uikit/MessageLoop.h"
#include "package/SkinPackage.h"
#include "uikit_gtk/DesktopHost.h"

namespace common {

namespace {

std::string g_mainWindowClassName;
bool g_kitDownloader = false;
platform::InstanceLock g_instanceLock;
// Set by whichever thread releases the lock first: the install worker in automatic-run
// mode or the main thread at the end.
std::atomic<bool> g_instanceLockClosed{false};

// Without the "debug" console, standard output goes nowhere, as for a GUI program.
void SilenceStandardOutput() {
  std::fflush(stdout);
  platform::UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null) dup2(null.get(), STDOUT_FILENO);
}

// Message box 13 (only 64-bit systems) in the user's language, before the program
// refuses: on the desktop in a window of its own, headless answered at once.
void ShowNotSupportedBox(const std::string& commandLine) {
  MessageBoxWnd box(flow::MsgNotSupportSystem, FuntionImpl::DefaultLanguageIndex());
  uikit::MessageLoop loop;
  MessageBoxWnd::Owner owner;
  owner.loop = &loop;
  const bool desktop = uikit::WantDesktopHost(commandLine);
  if (desktop) MessageBoxWnd::SetResponder([&loop](MessageBoxWnd& shown) { DesktopWindows::ShowLoneBox(shown, loop); });
  const int answer = box.ShowModal(owner);
  if (desktop) MessageBoxWnd::SetResponder(nullptr);
  LOG(INFO) << " A 32-bit system: message box " << flow::MsgNotSupportSystem << " answered " << answer;
}

}  // namespace

const std::string& MainWindowClassName() { return g_mainWindowClassName; }

bool IsKitDownloader() { return g_kitDownloader; }

bool KitFlagFor(int downloaderId) { return downloaderId == 277 || downloaderId == 278; }

void ReleaseSingleInstanceMutex() {
  g_instanceLock.Close();
  g_instanceLockClosed.store(true);
}

bool SingleInstanceMutexClosed() { return g_instanceLockClosed.load(); }

std::string WorkFolderFor(const std::string& tempFolder, const std::string& startupUrl,
                          bool& create) {
  size_t slash = startupUrl.rfind('/');
  size_t dot = slash == std::string::npos ? std::string::npos : startupUrl.find('.', slash);
  create = dot != std::string::npos;
  if (!create) return tempFolder;
  return tempFolder + "/" + startupUrl.substr(slash + 1, dot - slash - 1);
}

int wWinMain(const std::string& commandLine) {
  // The console: only the exact text "debug" shows standard output.
  if (commandLine != "debug") SilenceStandardOutput();

  // The skin package carried in the program file.
  std::string zipBytes;
  if (package::ReadEmbeddedPackage(platform::ProgramPath(), zipBytes) && !zipBytes.empty())
    package::SkinPackage::Process().Open(std::move(zipBytes));

  // The few values needed before any window exists.
  config::StartupValues values = config::ReadStartupValues();
  const bool autoRun = FuntionImpl::IsAutoRun();

  // A running instance of the same downloader comes to the front instead.
  if (!values.downloaderIdText.empty()) {
    g_mainWindowClassName = "QV_UI_Frame_" + values.downloaderIdText;
    if (platform::WindowBeacon::FindWindow(g_mainWindowClassName) && !autoRun) {
      platform::WindowBeacon::RaiseWindow(g_mainWindowClassName);
      return 0;
    }
  }

  // The single-instance mutex.
  char mutexName[64];
  std::snprintf(mutexName, sizeof(mutexName), "ZQK_Downloader_%d", values.downloaderId);
  bool existed = false;
  g_instanceLock.Create(mutexName, existed);
  if (existed && !autoRun) {
    g_instanceLock.Close();
    return 0;
  }

  // The kit flag.
  g_kitDownloader = KitFlagFor(values.downloaderId);

  // The work folder. A failed creation goes unnoticed; the path is handed on.
  bool createFolder = false;
  std::string workFolder =
      WorkFolderFor(platform::TempFolder(), values.startupDownloadUrl, createFolder);
  if (createFolder) platform::CreateDirectories(workFolder);

  // Usage reporting: the service and its sending thread.
  report::CSingleUserLog::Start()->SetReportParams(values.siteId, g_kitDownloader, values.mainPid,
                                                   values.softwareVersion, values.softwareName,
                                                   values.startupDownloadUrl, workFolder);

  // A product that does not support 32-bit systems refuses to start on one.
  if (FuntionImpl::Refuses32BitSystem(values.support32System, FuntionImpl::IsWow64())) {
    report::CSingleUserLog::Instance()->AddUserLog("Other", "32bitStartupForbided", "", true);
    ShowNotSupportedBox(commandLine);
    // The waiting send used libcurl, which no window initialised; it is released as the
    // orderly exit releases it.
    report::CSingleUserLog::WaitThreadForExit();
    if (!report::CSingleUserLog::Instance()->ThreadRunning()) curl_global_cleanup();
    return 0;
  }

  // The firewall step reports only to standard output.
  FuntionImpl::AuthorizeInFirewall(platform::ProgramPath());

  // The main window and its message loop. The worker-thread handles live here
  // because the window object may be gone before the exit waits for the threads.
  WorkerThreadSlots threads;
  uikit::MessageLoop loop;
  uikit::MessageLoop::SetCurrent(&loop);
  // A termination request is the user's close click. One that comes while the window
  // is being made waits for the window.
  std::mutex closeMutex;
  uikit::WindowId closeTarget = 0;
  bool closePending = false;
  platform::WatchCloseSignals([&] {
    std::lock_guard<std::mutex> lock(closeMutex);
    if (closeTarget) loop.Post(closeTarget, uikit::WM_CLOSE);
    else closePending = true;
  });
  auto window = std::make_shared<InstallUIMainWnd>(threads, MainWindowClassName());
  // On the desktop when a display exists and "--headless" was not given; else the loop
  // runs alone. The window measures the screen as it starts: the display is open first.
  const bool desktop = uikit::WantDesktopHost(commandLine);
  if (desktop) FuntionImpl::SetScreenProbe(uikit::ScreenPixels);
  window->Create(loop, "Vexlor Screen Recorder");
  {
    std::lock_guard<std::mutex> lock(closeMutex);
    closeTarget = window->GetHWND();
    if (closePending) loop.Post(closeTarget, uikit::WM_CLOSE);
  }
  if (desktop) {
    DesktopWindows screen(*window, loop, "Vexlor Screen Recorder");
    screen.Run();
  } else {
    loop.Run();
  }
  platform::StopWatchingCloseSignals();
  // The window is gone from the loop; a worker that still runs keeps the object until it
  // ends.
  window.reset();

  // The orderly exit.
  if (!g_instanceLockClosed) ReleaseSingleInstanceMutex();
  LOG(INFO) << " Wait exit 1";
  InstallUIMainWnd::WaitForAllThreadExit(threads);
  LOG(INFO) << " Wait exit 2";
  report::CSingleUserLog::WaitThreadForExit();
  LOG(INFO) << " Wait exit 3";
  // A reporting thread still sending after its wait keeps libcurl; the process ends
  // without the clean-up then.
  if (!report::CSingleUserLog::Instance()->ThreadRunning()) curl_global_cleanup();
  uikit::MessageLoop::SetCurrent(nullptr);
  return 0;
}

}  // namespace common
