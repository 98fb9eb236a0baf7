// The install worker: one install attempt on a thread of its own, from the
// configuration to a running product. It tells the window of each stage only by posting
// messages; the window shows the pages and message boxes.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "Common/InstallUIMainWnd.h"
#include "Common/wWinMain.h"
#include "config/Configure.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadSource.h"
#include "install/DownloadAddress.h"
#include "install/DownloadStatistics.h"
#include "install/InstallMessages.h"
#include "install/InstallerCommand.h"
#include "install/InstallerRun.h"
#include "install/PackageFiles.h"
#include "install/ProductLanguage.h"
#include "install/ExceptionReport.h"
#include "log/DiagnosticLog.h"
#include "net/ProxyConfig.h"
#include "platform/FuntionImpl.h"
#include "platform/Paths.h"
#include "platform/Sync.h"
#include "report/SingleUserLog.h"
#include "system/Shell.h"
#include "system/SignatureVerify.h"
#include "system/SystemInfo.h"

namespace {

// The window the download's progress goes to.
std::atomic<InstallUIMainWnd*> g_progressWindow{nullptr};

void Event(const char* category, const char* action, const std::string& label) {
  CSingleUserLog::Instance()->AddUserLog(category, action, label.c_str(), false);
}

void Funnel(const char* coreFunc, int step, const char* action) {
  CSingleUserLog::Instance()->AddUserLog_funnel("CoreFuncEvent", coreFunc, step, "Download", action,
                                                "null", false, false);
}

uint32_t Since(uint32_t tick) { return platform::TickCount() - tick; }

std::string WholeSeconds(uint32_t tick) { return std::to_string(Since(tick) / 1000); }

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// The product page label of each language index.
const char* const kProductUrlLabels[20] = {
    "product_url_english",    "product_url_japanese",   "product_url_chinesesimp",
    "product_url_spanish",    "product_url_german",     "product_url_french",
    "product_url_russian",    "product_url_portuguese", "product_url_arabic",
    "product_url_italiano",   "product_url_chinesetrad", "product_url_korean",
    "product_url_nederlands", "product_url_indonesian", "product_url_turkish",
    "product_url_hindi",      "product_url_thai",       "product_url_malay",
    "product_url_swedish",    "product_url_czech"};

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void InstallUIMainWnd::ForgetProgressWindow(InstallUIMainWnd* window) {
  g_progressWindow.compare_exchange_strong(window, nullptr);
}

unsigned InstallUIMainWnd::InstallThreadFunc(void* window) {
  return static_cast<unsigned>(static_cast<InstallUIMainWnd*>(window)->RunInstallAttempt());
}

bool InstallUIMainWnd::StartInstallThread() {
  m_strInstallPath = GetInstallPath();
  AddRef();
  int error = 0;
  auto handle = platform::ThreadHandle::Start(
      [this] {
        InstallThreadFunc(this);
        Release();
      },
      error);
  if (!handle) {
    LOG(INFO) << " Install thread not started, error " << error;
    Release();
    return false;
  }
  threads_[WorkerThreadSlots::InstallWorker] = handle;
  return true;
}

std::string InstallUIMainWnd::WorkFolderName() const {
  return WorkFolderNameFor(page_.ReadLabelText("Extra_download_url"),
                           page_.ReadLabelText("Software_name"));
}

std::string InstallUIMainWnd::LocalPackageName() const {
  return LocalPackageNameFor(page_.ReadLabelText("Extra_download_url"),
                             m_pConfigure ? ConfigSnapshot().Software_version : std::string());
}

bool InstallUIMainWnd::PrepareWorkFolder() {
  return PrepareWorkFolderAt(platform::TempFolder(), WorkFolderName(), m_strWorkFolder);
}

void InstallUIMainWnd::clearAppData() {
  std::string package = platform::TempFolder() + WorkFolderName() + "/" + LocalPackageName();
  std::remove(package.c_str());
  std::remove((package + ".xml").c_str());
}

std::string InstallUIMainWnd::checkRemotePath(const std::vector<std::string>& paths, int mode) {
  return ChooseRemotePath(paths, mode, m_pConfigure->Software_name);
}

void InstallUIMainWnd::OnDownloadProgress(int64_t downloaded, int64_t total) {
  InstallUIMainWnd* window = g_progressWindow.load();
  if (!window) return;
  int64_t unset = 0;
  if (window->m_llPackageTotalSize.compare_exchange_strong(unset, total))
    Event("Other", "PackageSize", Format("%.2fMB", static_cast<float>(total) / 1048576.0f));
  // A size not known yet counts as nothing done rather than a division by zero.
  float share = total > 0 ? static_cast<float>(downloaded) / static_cast<float>(total) * 80.0f : 0.0f;
  int percent = static_cast<int>(share);
  window->SetProgress(percent < 0 ? 0 : percent);
}

int InstallUIMainWnd::RunInstallAttempt() {
  CConfigure& config = *m_pConfigure;
  const char* attempt = m_bRetry ? "Retry" : "First";

  // 1. Start. A late answer of the asynchronous query is ignored from now on.
  const uint32_t t0 = platform::TickCount();
  m_bInstallStarted = true;

  // 2. The configuration: the service, else the embedded file. The asynchronous query
  // no longer writes the record once the flag above is set; the lock waits for one that
  // is taking its answer over just now.
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    if (config.ConfigState != CConfigure::StateLoaded) {
      config.getDownloadInfoXml(true);
      config.parseDownloadInfo();
      if (config.ConfigState != CConfigure::StateLoaded) config.loadFromPage(page_, true);
    }
    if (config.ConfigState == CConfigure::StateLoaded) config.printContent();
    PublishProductVersion(config.Software_version);
  }

  // 3. The work folder.
  if (!PrepareWorkFolder()) return -1;

  // 4. The download address, with the fallback for older systems.
  std::string url = checkRemotePath(config.RemotePaths, 1);
  float osVersion = 10.0f;
  FuntionImpl::GetOsNameAndVersion(osVersion);
  url = OlderWindowsAddress(url, osVersion, page_.ReadLabelText("Download_url"),
                            page_.ReadLabelText("Extra_download_url"));

  // 5. No usable address: the next attempt asks the service again.
  SetUrlUsed(url);
  if (WideLength(url) < 5) {
    {
      std::lock_guard<std::mutex> lock(configMutex_);  // the window may be taking a snapshot
      config.ConfigState = CConfigure::StateNotLoaded;
    }
    Event("Other", "FlowError", "DL023");
    PostToWindow(WM_DOWNLOAD_FAILED, kNoUsableUrl);
    return -1;
  }

  // 6.
  const uint32_t t1 = platform::TickCount();
  LOG(INFO) << " Speed-Test Totally Take " << Format("%.2f", static_cast<double>(t1 - t0)) << " ms";
  GetIEProxyConfig();

  // 7. The package and its companions.
  const bool installer = FuntionImpl::IsInstallerUrl(config.Extra_download_url);
  const std::string package =
      (installer ? m_strWorkFolder : m_strAlternatePackageFolder + "/") + LocalPackageName();

  // 8. What an earlier run left stays only when its record matches this product.
  KeepOrDropPreviousDownload(package, config.Software_version, config.Md5, config.Md5_extra);

  // 9, 10.
  g_progressWindow.store(this);
  if (config.ConfigSource == CConfigure::SourceFile) {
    LOG(INFO) << " Configure Load From File, clearAppData Before Download! ";
    clearAppData();
  }

  // 11, 12. The download, up to four attempts.
  Event("Download", "3.Downloading...", attempt);
  Funnel("Downloading", 2, "Downloading");
  int result = 0;
  for (int n = 1; n <= 4; ++n) {
    std::string cdnInfo;
    result = CDownLoadImpl::SuperDownloadFile(url, package, cdnInfo, &OnDownloadProgress);
    if (!cdnInfo.empty()) Event("Other", "CDNInfor", cdnInfo);
    if (result == 1) {
      if (n > 1) LOG(INFO) << "Success\xEF\xBC\x8CThe Retry Frequency is: " << (n - 1);
      break;
    }
    const char* code = result == 9    ? "DL010"
                       : result == 10 ? "DL011"
                       : result == 6  ? "DL012"
                       : result == 13 ? "DL022"
                                      : "DL017";
    Event("Other", "FlowError", code);
    if (result == 13) SendRedirectReport(config.Downloader_id, config.getQueryUrl(), GetUrlUsed());
    if (n == 4) {
      LOG(INFO) << " The Retry Frequency is: " << 3;
      break;
    }
    LOG(INFO) << " The Retry Frequency is: " << (n - 1);
  }

  // 13. Statistics, whatever the outcome.
  Funnel("Downloading", 3, "DownFinsh");
  const uint32_t elapsed = Since(t1);
  Event("Other", "MDownloadTime", std::to_string(elapsed / 1000));
  Funnel("Downloading", 0, "CoreFuncEnd");
  Event("Other", "DownloadSpeed", DownloadSpeedText(m_llPackageTotalSize.load(), elapsed));
  const int downloadTime = static_cast<int>(Since(t1) / 1000.0);
  Event("Other", "DownloadTime", std::to_string(downloadTime));
  LOG(INFO) << " DownloadTime total use " << downloadTime;
  const uint32_t t2 = platform::TickCount();

  // 14.
  if (result != 1) {
    Event("Other", "DownErrorCode", "error_" + std::to_string(result));
    PostToWindow(WM_DOWNLOAD_FAILED, static_cast<uintptr_t>(result));
    return -1;
  }

  // 15. Package mode: the file is only saved.
  if (!installer) {
    PostToWindow(WM_PACKAGE_SAVED);
    LOG(INFO) << "APP DownloaderSucceed";
    return 1;
  }

  // 16. Verification. The file is held open from here to its start, so that the file
  // that runs is the file that was checked.
  const uint32_t tv = platform::TickCount();
  m_iVerifyDone = 0;
  PostToWindow(WM_VERIFY_STARTED);
  Event("Download", "Md5CheckStart", "");
  Funnel("Md5Check", 0, "CoreFuncStart");
  Funnel("Md5Check", 1, "Md5CheckStart");
  VerifiedInstaller held;
  std::string why;
  if (!held.Open(package, why)) LOG(INFO) << " Installer cannot be held for its checks: " << why;
  const bool md5ok = config.ConfigSource == CConfigure::SourceFile ||
                     CDownLoadImpl::checkMD5(package, config.Md5, config.Md5_extra,
                                             config.Software_version);
  LOG(INFO) << " after md5 ";
  const bool sigok = FuntionImpl::VerifyEmbeddedSignature(package, held.Fd());
  Event("Other", "MMD5CheckTime", WholeSeconds(tv));
  Funnel("Md5Check", 2, "Md5CheckFinsh");
  Event("Other", "MD5CheckTime", WholeSeconds(tv));
  Funnel("Md5Check", 0, "CoreFuncEnd");
  Event("Download", "Md5CheckFinsh", "");
  if (!md5ok || !sigok) {
    Event("Other", "FlowError", !sigok && !md5ok ? "DL015" : !sigok ? "DL014" : "DL013");
    SendVerifyReport(m_iDownloaderId, config.ConfigSource, md5ok, sigok, config.getQueryUrl(),
                     GetUrlUsed());
    if (!sigok) {
      PostToWindow(WM_SIGNATURE_FAILED);
      return -1;
    }
  }

  // 17. Install.
  m_iVerifyDone = 1;
  Event("Download", "4.DownFinsh", attempt);
  std::vector<std::string> argv;
  bool driveForm = false;
  const bool runnable = InstallerLaunchCommand(package, argv, driveForm);
  InstallerCommandInput input;
  input.installDir = m_strInstallPath;
  input.tempFolder = platform::TempFolder();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  input.logName = InstallerLogName(config.Software_name, local);
  input.languageIndex = m_iLanguageIndex;
  input.downloaderId = config.Downloader_id;
  input.crossEndOk = m_bCrossEndOk;
  input.programFileName = FileNameOf(platform::ProgramPath());
  input.driveForm = driveForm;
  const InstallerCommand command = BuildInstallerCommand(input);
  LOG(INFO) << " [Download File Path]: " << package;
  LOG(INFO) << " [Start Install CmdLine]: " << command.line;
  // Windows' buffer takes 1023 characters; a longer line is refused, never cut.
  const size_t length = WideLength(command.line);
  if (length > kMaxCommandLineChars) {
    LOG(INFO) << " Install CmdLine too long: " << length << " characters, at most "
              << kMaxCommandLineChars << "; the installer is not started";
    PostToWindow(WM_SETUP_TIMEOUT);
    return -1;
  }

  Event("Download", "5.ProgramInstall", attempt);
  Funnel("Installing", 0, "CoreFuncStart");
  Funnel("Installing", 1, "ProgramInstall");
  const uint32_t ti = platform::TickCount();
  if (!runnable) {
    LOG(INFO) << " No runner for Windows programs was found; the installer is not started";
    return FailedInstallerStart();
  }
  if (!held.Unchanged(why)) {
    LOG(INFO) << " The installer is not started: " << why;
    return FailedInstallerStart();
  }
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  int error = 0;
  std::unique_ptr<FuntionImpl::ChildProcess> child = StartInstaller(argv, error);
  if (!child) {
    LOG(INFO) << " CreateProcess failed for the installer (" << FuntionImpl::StartErrorCode(error)
              << "): " << std::strerror(error);
    return FailedInstallerStart();
  }
  PostToWindow(WM_SETUP_STARTED);
  m_iSetupDone = 0;
  unsigned waits = 0;
  if (!WaitForInstaller(*child, config.InstallTimeout, waits)) {
    // The installer keeps running; it is reaped whenever it ends.
    child->Abandon();
    Event("Other", "FlowError", "DL016");
    Funnel("Installing", 0, "CoreFuncEnd");
    LOG(INFO) << " Cmd nWaitSeconds timed out: " << config.InstallTimeout;
    PostToWindow(WM_SETUP_TIMEOUT);
    return -1;
  }

  // 18. After the install.
  Event("Other", "MInstallTime", WholeSeconds(ti));
  Funnel("Installing", 2, "ProgramFinsh");
  LOG(INFO) << " install Finished, nWaitSeconds: " << waits;
  m_iSetupDone = 1;
  Event("Download", "6.ProgramFinsh", attempt);
  Funnel("Installing", 0, "CoreFuncEnd");
  Event("Other", "InstallTime", WholeSeconds(ti));
  if (!config.Software_version.empty()) Event("Other", "ProductVersion", config.Software_version);

  if (m_iLanguageIndex >= 0 && m_iLanguageIndex < 20) {
    std::string page = page_.ReadLabelText(kProductUrlLabels[m_iLanguageIndex]);
    if (!page.empty()) {
      LOG(INFO) << " Open Url: " << page;
      int lastError = 0;
      FuntionImpl::Shell().Open(page, lastError);
    }
  }
  WriteProductLanguage();
  PostToWindow(WM_INSTALL_FINISHED);
  const double minutes = std::floor(Since(t2) / 1000.0 / 60.0 * 100.0) / 100.0;
  LOG(INFO) << " Install Totally Take " << Format("%.1f", minutes) << " minutes And Send To Server";

  // 19. Automatic-run mode: a fresh instance takes over and this window closes.
  if (FuntionImpl::IsAutoRun()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    LOG(INFO) << " Force Exit 1";
    std::remove(package.c_str());
    LOG(INFO) << " Force Exit 2";
    std::remove((package + ".xml").c_str());
    LOG(INFO) << " Force Exit 3";
    std::remove((package + ".db").c_str());
    LOG(INFO) << " Force Exit 4";
    if (!SingleInstanceMutexClosed()) ReleaseSingleInstanceMutex();
    LOG(INFO) << " Force Exit 5";
    const std::string self = platform::ProgramPath();
    LOG(INFO) << " Force Exit 6";
    int lastError = 0;
    int shellResult = FuntionImpl::Shell().Open(self, lastError);
    LOG(INFO) << " Force Exit 7 error code = " << shellResult << ", " << lastError;
    PostToWindow(uikit::WM_CLOSE);
    LOG(INFO) << " Force Exit 8";
  }

  // 20. The product starts as if the user had clicked Start.
  if (m_iNeedStartFlag == 1) OnClick(page_.FindControl("start_app"));
  return 0;
}

int InstallUIMainWnd::FailedInstallerStart() {
  // A failed installation the user sees, as after a time-out: the failure page and the
  // advice to install again.
  Funnel("Installing", 0, "CoreFuncEnd");
  PostToWindow(WM_SETUP_TIMEOUT);
  return -1;
}
