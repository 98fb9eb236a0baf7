// The clicks that start an install attempt and, at the end, the product: Install, "Try
// again", and Start, which launches the installed product or, after a package-only
// download, shows the saved file.
#include <atomic>
#include <thread>

#include "Common/CAlientWnd.h"
#include "Common/InstallUIMainWnd.h"
#include "flow/FlowCatalogue.h"
#include "config/Configure.h"
#include "install/ProductLanguage.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "report/SingleUserLog.h"
#include "install/Launch.h"
#include "system/Shell.h"
#include "system/SystemInfo.h"

namespace common {

namespace {

const char* LanguageName(int index) {
  static const char* const kNames[20] = {
      "English", "Japanese",    "Chinese", "Spanish",    "German",     "French",  "Russian",
      "Portuguese", "Arabic",   "Italiano", "ChineseTrad", "Korean",   "Nederlands",
      "Indonesian", "Turkish",  "Hindi",   "Thai",       "Malay",      "Swedish", "Czech"};
  return index >= 0 && index < 20 ? kNames[index] : "English";
}

// The product's command line: its program's path in double quotes.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

void Funnel(const char* coreFunc, int step, const char* action) {
  report::CSingleUserLog::Instance()->AddUserLog_funnel("CoreFuncEvent", coreFunc, step, "Download",
                                                        action, "null", false, false);
}

}  // namespace

std::string InstallUIMainWnd::GetInstallPath() const {
  std::string text;
  if (uikit::Control* edit = page_.FindControl("install_file_path_edit")) text = edit->GetText();
  if (text.find(values_.m_strProductFolderName) == std::string::npos)
    return text + "/" + values_.m_strProductFolderName;
  return text;
}

std::string InstallUIMainWnd::ProductExePath() const {
  const config::CConfigure config = ConfigSnapshot();
  return FuntionImpl::ProductExePath(m_strInstallPath.empty() ? GetInstallPath() : m_strInstallPath,
                                     config.ConfigState == config::CConfigure::StateLoaded,
                                     config.Process_name);
}

bool InstallUIMainWnd::WriteProductLanguage() {
  const config::CConfigure config = ConfigSnapshot();
  return install::WriteProductLanguage(config.Downloader_id, m_iLanguageIndex,
                                       config.Software_name);
}

void InstallUIMainWnd::OnClick(uikit::Control* sender) {
  if (!sender) return;
  const std::string& name = sender->GetName();
  if (OnSettingsClick(name)) return;
  report::CSingleUserLog* log = report::CSingleUserLog::Instance();

  if (name == "install_btn") {
    LOG(INFO) << " Click install button";
    log->AddUserLog("Download", "2.DownStart", "", false);
    Funnel("Downloading", 0, "CoreFuncStart");
    Funnel("Downloading", 1, "DownStart");
    static std::atomic<bool> timeReported{false};
    if (!timeReported.exchange(true)) {
      const std::string now = FuntionImpl::ChinaTimeText();  // "YYYY-MM-DD HH:MM:SS"
      log->AddUserLog("Download", "StartTimeDate", now.substr(0, 10).c_str(), false);
      log->AddUserLog("Download", "StartTimeHour", now.substr(11, 2).c_str(), false);
    }
    log->AddUserLog("Other", "SetLanguage", LanguageName(m_iLanguageIndex), false);
    uikit::Control* edit = page_.FindControl("install_file_path_edit");
    if (edit && edit->GetText() != values_.m_strDefaultInstallPath)
      log->AddUserLog("Other", "SetPath", "", false);
    StartInstall();
  } else if (name == "start_app") {
    if (FailureTextsShown()) {
      LOG(INFO) << " User click try again button to retry";
      log->AddUserLog("Download", "8-1.ClickTryAgain", m_bRetry ? "Retry" : "First", false);
      Funnel("Downloading", 0, "CoreFuncStart");
      m_bRetry = true;
      SetProgress(0);
      StartInstall();
    } else {
      StartProduct();
    }
  } else if (name == "closebtn" || name == "install_closebtn" || name == "cancel_btn") {
    CloseRequest();
  }
}

void InstallUIMainWnd::StartProduct() {
  const std::string installPath = m_strInstallPath.empty() ? GetInstallPath() : m_strInstallPath;
  if (FuntionImpl::IsInstallerUrl(ConfigSnapshot().Extra_download_url)) {
    if (FuntionImpl::WillShowNetFrameCheck(installPath)) values_.m_iGifDuration = 0;
    report::CSingleUserLog::Instance()->AddUserLog("Download", "7.ProgramLaunch", "",
                                                   values_.m_iGifDuration == 0);
    Funnel("Starting", 0, "CoreFuncStart");
    Funnel("Starting", 1, "ProgramLaunch");
    LaunchProduct();
  } else {
    int lastError = 0;
    FuntionImpl::Shell().RevealFile(values_.m_strAlternatePackageFolder + "/" + LocalPackageName(), lastError);
  }
}

void InstallUIMainWnd::LaunchProduct() {
  m_bStarting = true;
  const int gif = values_.m_iGifDuration;
  report::CSingleUserLog::Instance()->AddUserLog("Download", "9.StartWindow",
                                                 std::to_string(gif).c_str(), gif == 0);
  Funnel("Starting", 2, "StartWindow");
  Funnel("Starting", 0, "CoreFuncEnd");
  if (gif != 0 && loop_) {
    if (std::this_thread::get_id() == uiThread_) {
      ShowStartingWindow();
    } else {
      // Pressed by the install worker: the starting window belongs to the window's
      // thread, as when the user presses Start.
      PostToWindow(kMsgShowStarting);
    }
    return;
  }
  if (FuntionImpl::StartTargetMainExe(Quoted(ProductExePath()), values_.m_iAdminFlag) == -1) {
    report::CSingleUserLog::Instance()->AddUserLog(
        "Other", "FlowError", flow::FlowErrorLabel(flow::FlowError::ProductNotStarted), false);
    LOG(INFO) << " The product did not start; the user is asked to use its shortcut";
    PostToWindow(flow::WM_PRODUCT_NOT_STARTED);
    return;
  }
  PostToWindow(uikit::WM_CLOSE);
}

void InstallUIMainWnd::ShowStartingWindow() {
  // The starting window starts the product itself and stays for its pause.
  HideWindow();
  const config::CConfigure config = ConfigSnapshot();
  CAlientWnd starting(Quoted(ProductExePath()), values_.m_iAdminFlag, config.Software_version,
                      config.Software_name, values_.m_iGifDuration, m_iLanguageIndex);
  if (starting.ShowModal(*loop_) == -1)
    PostToWindow(flow::WM_PRODUCT_NOT_STARTED);
  else
    PostToWindow(uikit::WM_CLOSE);
}

}  // namespace common
