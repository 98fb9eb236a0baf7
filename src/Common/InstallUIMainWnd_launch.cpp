// The clicks that start an install attempt and, at the end, the product: Install, "Try
// again", and Start, which runs the product start (install::StartProduct: the installed
// product, or after a package-only download the saved file), whose starting window the
// window shows.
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
#include "install/ProductStart.h"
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

void Funnel(const char* coreFunc, int step, const char* action) {
  report::CSingleUserLog::Instance()->AddUserLog_funnel("CoreFuncEvent", coreFunc, step, "Download",
                                                        action, "null", false, false);
}

}  // namespace

std::string InstallUIMainWnd::GetInstallPath() const {
  std::string text;
  if (uikit::Control* edit = page_.FindControl("install_file_path_edit")) text = edit->GetText();
  return install::InstallDirFor(text, values_.m_strProductFolderName);
}

install::InstallRequest InstallUIMainWnd::CaptureRequest() const {
  std::string text;
  if (uikit::Control* edit = page_.FindControl("install_file_path_edit")) text = edit->GetText();
  return install::RequestFor(text, values_.m_strProductFolderName, m_iLanguageIndex, m_bRetry);
}

std::string InstallUIMainWnd::ProductExePath() const {
  const config::CConfigure config = ConfigSnapshot();
  return FuntionImpl::ProductExePath(request_.installDir, config.ConfigState == config::CConfigure::StateLoaded,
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
    const install::InstallRequest request = CaptureRequest();
    log->AddUserLog("Download", "2.DownStart", "", false);
    Funnel("Downloading", 0, "CoreFuncStart");
    Funnel("Downloading", 1, "DownStart");
    static std::atomic<bool> timeReported{false};
    if (!timeReported.exchange(true)) {
      const std::string now = FuntionImpl::ChinaTimeText();  // "YYYY-MM-DD HH:MM:SS"
      log->AddUserLog("Download", "StartTimeDate", now.substr(0, 10).c_str(), false);
      log->AddUserLog("Download", "StartTimeHour", now.substr(11, 2).c_str(), false);
    }
    log->AddUserLog("Other", "SetLanguage", LanguageName(request.languageIndex), false);
    if (page_.FindControl("install_file_path_edit") && request.pathBoxText != values_.m_strDefaultInstallPath)
      log->AddUserLog("Other", "SetPath", "", false);
    StartInstall(request);
  } else if (name == "start_app") {
    if (FailureTextsShown()) {
      LOG(INFO) << " User click try again button to retry";
      log->AddUserLog("Download", "8-1.ClickTryAgain", m_bRetry ? "Retry" : "First", false);
      Funnel("Downloading", 0, "CoreFuncStart");
      m_bRetry = true;
      SetProgress(0);
      StartInstall(CaptureRequest());
    } else {
      StartInstalledProduct(request_.installDir);
    }
  } else if (name == "closebtn" || name == "install_closebtn" || name == "cancel_btn") {
    CloseRequest();
  }
}

// What the product start asks of the window, from the window's thread (Start) or the
// install worker's (an installation that starts its product).
class InstallUIMainWnd::StartView : public install::ProductStartView {
 public:
  explicit StartView(InstallUIMainWnd& window) : window_(window) {}
  void Starting() override { window_.m_bStarting = true; }
  bool ShowStartingWindow(const std::string& quotedProgram, int gifDuration) override {
    if (!window_.loop_) return false;
    if (std::this_thread::get_id() == window_.uiThread_) {
      window_.ShowStartingWindow(quotedProgram, gifDuration);
    } else {
      // The starting window belongs to the window's thread, as when the user presses Start.
      {
        std::lock_guard<std::mutex> lock(window_.urlMutex_);
        window_.startingWindow_ = {quotedProgram, gifDuration};
      }
      window_.PostToWindow(kMsgShowStarting);
    }
    return true;
  }
  void Post(uint32_t msg) override { window_.PostToWindow(msg); }

 private:
  InstallUIMainWnd& window_;
};

void InstallUIMainWnd::StartInstalledProduct(const std::string& installDir) {
  install::ProductStartInput input;
  input.config = ConfigSnapshot();
  input.installDir = installDir;
  input.gifDuration = values_.m_iGifDuration;
  input.adminFlag = values_.m_iAdminFlag;
  {
    std::lock_guard<std::mutex> lock(urlMutex_);
    input.savedPackage = m_strPackagePath;
  }
  StartView view(*this);
  install::StartProduct(input, view, install::UserLogReports(), FuntionImpl::Shell());
}

void InstallUIMainWnd::ShowStartingWindow(const std::string& quotedProgram, int gifDuration) {
  // The starting window starts the product itself and stays for its pause.
  HideWindow();
  const config::CConfigure config = ConfigSnapshot();
  CAlientWnd starting(quotedProgram, values_.m_iAdminFlag, config.Software_version, config.Software_name,
                      gifDuration, m_iLanguageIndex);
  if (starting.ShowModal(*loop_) == -1)
    PostToWindow(flow::WM_PRODUCT_NOT_STARTED);
  else
    PostToWindow(uikit::WM_CLOSE);
}

}  // namespace common
