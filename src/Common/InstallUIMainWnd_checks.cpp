// The start of an install attempt: its checks (install::CheckBeforeAttempt, whose boxes
// the window shows), the progress page and the install worker; and the two checks with
// the maker's servers that run while the settings page shows.
#include <atomic>

#include "Common/InstallUIMainWnd.h"
#include "config/Configure.h"
#include "flow/FlowCatalogue.h"
#include "install/AttemptChecks.h"
#include "install/CrossEndCheck.h"
#include "log/DiagnosticLog.h"
#include "platform/Paths.h"

namespace common {

class InstallUIMainWnd::ChecksView : public install::ChecksView {
 public:
  explicit ChecksView(InstallUIMainWnd& window) : window_(window) {}
  int ShowMessageBox(flow::EnumMsgType kind) override { return window_.ShowMessageBox(kind); }
  void PathBoxMoved(const std::string& pathBoxText) override {
    if (uikit::Control* edit = window_.page_.FindControl("install_file_path_edit")) edit->SetText(pathBoxText);
  }

 private:
  InstallUIMainWnd& window_;
};

config::CConfigure InstallUIMainWnd::ConfigSnapshot() const { return config_.Snapshot(); }

int InstallUIMainWnd::StartInstall(install::InstallRequest request) {
  ChecksView view(*this);
  if (install::CheckBeforeAttempt(ConfigSnapshot(), platform::TempFolder(), values_.m_strProductFolderName,
                                  request, view, install::UserLogReports()) != install::ChecksOutcome::Passed)
    return -1;
  if (uikit::Control* close = page_.FindControl("closebtn")) close->SetAttribute("enabled", "true");
  EnterProgressPage();
  return StartInstallThread(request) ? 0 : -1;
}

void InstallUIMainWnd::EnterProgressPage() {
  for (const char* tab : {"main_tablayout", "page_layout"})
    if (uikit::Control* c = page_.FindControl(tab)) c->SelectItem(1);
  ShowProgressPage();
}

// ---- The checks with the maker's servers ---------------------------------------------

unsigned InstallUIMainWnd::VerifyCrossEndIdThreadFunc(void* window) {
  auto* self = static_cast<InstallUIMainWnd*>(window);
  std::atomic<bool> ok{self->state_->CrossEndOk()};
  install::VerifyCrossEndId(platform::ProgramPath(), self->values_.m_iSiteId, ok);
  if (!ok) self->state_->CrossEndRefused();
  return 0;
}

unsigned InstallUIMainWnd::AsyncGetCbsInfoThreadFunc(void* window) {
  auto* self = static_cast<InstallUIMainWnd*>(window);
  self->config_.AskBesideSettings(install::UserLogReports(),
                                  [self](const std::string& version) { self->PublishProductVersion(version); });
  return 0;
}

void InstallUIMainWnd::StartServerChecks() {
  struct Start {
    int slot;
    unsigned (*func)(void*);
  };
  for (Start start : {Start{WorkerThreadSlots::AsyncQuery, &AsyncGetCbsInfoThreadFunc},
                      Start{WorkerThreadSlots::CrossEndCheck, &VerifyCrossEndIdThreadFunc}}) {
    int error = 0;
    // The check keeps the object until it has ended, and lets it go before its handle
    // says so.
    auto handle = platform::ThreadHandle::Start(
        [self = shared_from_this(), start]() mutable {
          start.func(self.get());
          self.reset();
        },
        error);
    if (!handle) {
      LOG(INFO) << " Server check thread " << start.slot << " not started, error " << error;
      continue;
    }
    threads_[start.slot] = handle;
  }
}

}  // namespace common
