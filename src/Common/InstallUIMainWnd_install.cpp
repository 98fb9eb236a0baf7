// The install worker's entry: the configuration choice on the shared record, then an
// InstallAttempt (src/install) built from it, the install request and the window's
// values. The attempt tells the window of each step through AttemptView, which posts
// messages and keeps the figures the window's timers read.
#include "Common/InstallUIMainWnd.h"
#include "Common/wWinMain.h"
#include "config/Configure.h"
#include "install/AttemptStages.h"
#include "install/InstallAttempt.h"
#include "install/PackageFiles.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "platform/Paths.h"
#include "platform/Sync.h"
#include "system/Shell.h"
#include "system/SystemInfo.h"

namespace common {

// Adapter that the install worker calls during an attempt: messages go to the window's queue
// through PostToWindow, figures and chosen paths go to the shared state_ record, and the
// configuration to config_. It holds a plain reference to the window, so it must not outlive it;
// RunInstallAttempt keeps it on its stack for exactly the attempt's run.
class InstallUIMainWnd::AttemptView : public install::InstallAttemptView {
 public:
  AttemptView(InstallUIMainWnd& window, std::string installDir)
      : window_(window), installDir_(std::move(installDir)) {}
  void Post(uint32_t msg, uintptr_t wParam) override { window_.PostToWindow(msg, wParam); }
  void Progress(int percent) override { window_.SetProgress(percent); }
  bool NotePackageSize(int64_t size) override { return window_.state_->NotePackageSize(size); }
  int64_t PackageSize() const override { return window_.state_->PackageSize(); }
  void AddressChosen(const std::string& url) override { window_.state_->SetUrlUsed(url); }
  void PackageChosen(const std::string& path) override { window_.state_->SetPackagePath(path); }
  void ForgetConfiguration() override { window_.config_.Forget(); }
  void ChecksDone(bool done) override { window_.state_->ChecksDone(done); }
  void SetupDone(bool done) override { window_.state_->SetupDone(done); }
  // Releases the single-instance mutex only when SingleInstanceMutexClosed does not report it
  // closed, so a second call does nothing.
  void ReleaseInstance() override {
    if (!SingleInstanceMutexClosed()) ReleaseSingleInstanceMutex();
  }
  // Runs the product start on the calling thread, the install worker; StartView sees that it is
  // not the window's thread and posts kMsgShowStarting instead of showing the starting window
  // itself.
  void StartProduct() override { window_.StartInstalledProduct(installDir_); }
  // Blocks the worker until the window's thread answers the posted question or the question is
  // withdrawn; see WaitForProxyCredentials.
  bool AskProxyCredentials(bool again, net::ProxyCredentials& typed) override {
    return window_.WaitForProxyCredentials(again, typed);
  }

 private:
  InstallUIMainWnd& window_;
  const std::string installDir_;
};

// Stores the request in request_ before starting, because ProductExePath and the Start click read
// the install folder from it later. Returns false when the thread could not start, and
// StartInstall then returns -1.
bool InstallUIMainWnd::StartInstallThread(const install::InstallRequest& request) {
  request_ = request;
  int error = 0;
  // The worker keeps the object until its attempt has ended, and lets it go before its
  // handle says so.
  auto handle = platform::ThreadHandle::Start(
      [self = shared_from_this(), request]() mutable {
        // The lambda holds its own copy of the request, so the caller's argument need not outlive
        // this call.
        self->RunInstallAttempt(request);
        self.reset();
      },
      error);
  if (!handle) {
    LOG(INFO) << " Install thread not started, error " << error;
    return false;
  }
  // On a retry the previous handle in this slot is replaced by the new worker's.
  threads_[WorkerThreadSlots::InstallWorker] = handle;
  return true;
}

// Built from two page labels on each call, so it follows whatever those labels hold at that
// moment.
std::string InstallUIMainWnd::WorkFolderName() const {
  return install::WorkFolderNameFor(page_.ReadLabelText("Extra_download_url"),
                                    page_.ReadLabelText("Software_name"));
}

// While config_ has no record the version passed is empty; otherwise it comes from a fresh
// snapshot.
std::string InstallUIMainWnd::LocalPackageName() const {
  return install::LocalPackageNameFor(
      page_.ReadLabelText("Extra_download_url"),
      config_.Record() ? ConfigSnapshot().Software_version : std::string());
}

void InstallUIMainWnd::clearAppData() {
  // Only what an attempt downloaded, where it downloaded it; before any, nothing.
  const std::string package = state_->PackagePath();
  // PackagePath is filled through AttemptView::PackageChosen, so it stays empty until an attempt
  // has chosen its package.
  if (!package.empty()) install::RemoveDownload(package);
}

// Runs on the install worker's thread; the thread lambda discards the returned Run() result.
int InstallUIMainWnd::RunInstallAttempt(const install::InstallRequest& request) {
  // Taken before the configuration choice, so startTick also covers the time ChooseForInstallation
  // takes.
  const uint32_t started = platform::TickCount();
  const config::CConfigure config = config_.ChooseForInstallation(
      page_, install::UserLogReports(), [this](const std::string& version) { PublishProductVersion(version); });

  install::AttemptPaths paths;
  paths.tempFolder = platform::TempFolder();
  paths.workFolderName = WorkFolderName();
  paths.packageFolder = values_.m_strAlternatePackageFolder;
  paths.packageName = LocalPackageName();
  paths.installDir = request.installDir;
  paths.programPath = platform::ProgramPath();

  install::AttemptSettings settings;
  settings.retry = request.retry;
  settings.languageIndex = request.languageIndex;
  settings.windowDownloaderId = values_.m_iDownloaderId;
  settings.needStartFlag = values_.m_iNeedStartFlag;
  // Read once here: a refusal that the cross-end check thread records after this line does not
  // reach this attempt.
  settings.crossEndOk = state_->CrossEndOk();
  settings.autoRun = FuntionImpl::IsAutoRun();
  FuntionImpl::GetOsNameAndVersion(settings.osVersion);
  settings.startTick = started;
  // Reads page_ whenever the attempt calls it; the worker's shared_ptr keeps the window alive for
  // that whole time.
  settings.pageLabel = [this](const std::string& name) { return page_.ReadLabelText(name.c_str()); };

  AttemptView view(*this, request.installDir);
  install::InstallAttempt attempt(config, paths, settings, view, install::UserLogReports(),
                                  install::AttemptDownloader(), FuntionImpl::Shell());
  return attempt.Run();
}

}  // namespace common
