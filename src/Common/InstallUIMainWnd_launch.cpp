// The clicks that start an install attempt and, at the end, the product: Install, "Try
// again", and Start, which runs the product start (install::StartProduct: the installed
// product, or after a package-only download the saved file), whose starting window the
// window shows.
#include <mutex>
#include <thread>

#include "Common/CAlientWnd.h"
#include "Common/InstallUIMainWnd.h"
#include "flow/FlowCatalogue.h"
#include "config/Configure.h"
#include "install/ProductLanguage.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "install/AttemptReports.h"
#include "install/Launch.h"
#include "install/ProductStart.h"
#include "system/Shell.h"
#include "system/SystemInfo.h"

namespace common {

install::InstallRequest InstallUIMainWnd::CaptureRequest() const {
  std::string text;
  if (uikit::Control* edit = page_.FindControl("install_file_path_edit")) text = edit->GetText();
  return install::RequestFor(text, values_.m_strProductFolderName, state_->LanguageIndex(),
                              state_->IsRetry());
}

std::string InstallUIMainWnd::GetInstallPath() const { return CaptureRequest().installDir; }

std::string InstallUIMainWnd::ProductExePath() const {
  const config::CConfigure config = ConfigSnapshot();
  return FuntionImpl::ProductExePath(request_.installDir, config.ConfigState == config::CConfigure::StateLoaded,
                                     config.Process_name);
}

bool InstallUIMainWnd::WriteProductLanguage() {
  const config::CConfigure config = ConfigSnapshot();
  return install::WriteProductLanguage(config.Downloader_id, state_->LanguageIndex(),
                                       config.Software_name);
}

void InstallUIMainWnd::OnClick(uikit::Control* sender) {
  if (!sender) return;
  const std::string& name = sender->GetName();
  if (OnSettingsClick(name)) return;

  if (name == "install_btn") {
    LOG(INFO) << " Click install button";
    const install::InstallRequest request = CaptureRequest();
    install::ReportInstallAsked(request, values_.m_strDefaultInstallPath, install::UserLogReports());
    StartInstall(request);
  } else if (name == "start_app") {
    if (FailureTextsShown()) {
      LOG(INFO) << " User click try again button to retry";
      install::ReportTryAgain(state_->RetryAsked(), install::UserLogReports());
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
  void Starting() override { window_.state_->SetStarting(true); }
  bool ShowStartingWindow(const std::string& quotedProgram, int gifDuration) override {
    if (!window_.loop_) return false;
    if (std::this_thread::get_id() == window_.uiThread_) {
      window_.ShowStartingWindow(quotedProgram, gifDuration);
    } else {
      // The starting window belongs to the window's thread, as when the user presses Start.
      window_.state_->AskStartingWindow(quotedProgram, gifDuration);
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
  input.savedPackage = state_->PackagePath();
  StartView view(*this);
  install::StartProduct(input, view, install::UserLogReports(), FuntionImpl::Shell());
}

void InstallUIMainWnd::ShowStartingWindow(const std::string& quotedProgram, int gifDuration) {
  // The starting window starts the product itself and stays for its pause.
  HideWindow();
  const config::CConfigure config = ConfigSnapshot();
  CAlientWnd starting(quotedProgram, values_.m_iAdminFlag, config.Software_version, config.Software_name,
                      gifDuration, state_->LanguageIndex());
  if (starting.ShowModal(*loop_) == -1)
    PostToWindow(flow::WM_PRODUCT_NOT_STARTED);
  else
    PostToWindow(uikit::WM_CLOSE);
}

}  // namespace common
