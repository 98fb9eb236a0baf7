// The checks before an install attempt (the product is not running, the runner for
// Windows programs is there, there is room, the install directory can be made, the
// maker's service is stopped) and the start of the
// attempt; and the two checks with the maker's servers that run while the settings
// page shows.
#include "Common/InstallUIMainWnd.h"
#include "config/Configure.h"
#include "flow/FlowCatalogue.h"
#include "install/CrossEndCheck.h"
#include "install/InstallerCommand.h"
#include "install/PreInstallChecks.h"
#include "log/DiagnosticLog.h"
#include "platform/Paths.h"
#include "report/SingleUserLog.h"
#include "system/ProcessControl.h"
#include "system/ServiceControl.h"

namespace common {

namespace {

void Event(const char* category, const char* action, const std::string& label) {
  report::CSingleUserLog::Instance()->AddUserLog(category, action, label.c_str(), false);
}

void FlowErrorEvent(flow::FlowError error) { Event("Other", "FlowError", flow::FlowErrorLabel(error)); }

}  // namespace

config::CConfigure InstallUIMainWnd::ConfigSnapshot() const {
  std::lock_guard<std::mutex> lock(configMutex_);
  return *m_pConfigure;
}

int InstallUIMainWnd::StartInstall() {
  if (!AppIsRunning()) return -1;
  if (!WindowsRunnerReady()) return -1;
  if (!PrepareInstallDirectory()) return -1;
  FuntionImpl::StopProductService(ConfigSnapshot().Software_id);
  EnterProgressPage();
  return StartInstallThread() ? 0 : -1;
}

void InstallUIMainWnd::EnterProgressPage() {
  for (const char* tab : {"main_tablayout", "page_layout"})
    if (uikit::Control* c = page_.FindControl(tab)) c->SelectItem(1);
  ShowProgressPage();
}

bool InstallUIMainWnd::AppIsRunning() {
  int pid = 0;
  std::string program;
  const std::string processName = ConfigSnapshot().Process_name;
  const int found = FuntionImpl::FindProcessByExactName(processName, pid, program);
  // A process list that cannot be read leaves the click without effect.
  if (found < 0) return false;
  if (found == 0) return true;
  LOG(INFO) << program << "," << processName << "ID:" << pid;
  ShowMessageBox(flow::MsgAppExist);
  return false;
}

bool InstallUIMainWnd::WindowsRunnerReady() {
  if (install::CheckWindowsRunner() == install::RunnerCheck::Ready) return true;
  ShowMessageBox(flow::MsgNoRunner);
  return false;
}

install::SpaceCheck InstallUIMainWnd::EnoughFreeSpace(bool, int64_t size, uint64_t& freeOut) {
  return install::EnoughFreeSpace(size, platform::TempFolder(), GetInstallPath(), freeOut);
}

void InstallUIMainWnd::MoveInstallPathToRoomiestDrive() {
  uikit::Control* edit = page_.FindControl("install_file_path_edit");
  if (edit) edit->SetText(install::ReplaceDriveWithRoomiest(edit->GetText()));
}

bool InstallUIMainWnd::PrepareInstallDirectory() {
  const config::CConfigure config = ConfigSnapshot();
  // Only the service's answer names the package's size.
  if (config.ConfigState == config::CConfigure::StateLoaded &&
      config.ConfigSource == config::CConfigure::SourceService) {
    uint64_t freeBytes = 0;
    install::SpaceCheck r = EnoughFreeSpace(false, config.Filesize, freeBytes);
    if (r == install::SpaceInstallTooSmall) {
      MoveInstallPathToRoomiestDrive();
      r = EnoughFreeSpace(false, config.Filesize, freeBytes);
      if (r == install::SpaceInstallTooSmall) {
        FlowErrorEvent(flow::FlowError::NoEnoughSpace);
        Event("Other", "NoEnoughSpace", "install_" + std::to_string(freeBytes));
      }
    }
    if (r != install::SpaceEnough) {
      ShowMessageBox(flow::MsgNoEnoughSpace);
      return false;
    }
  }

  const std::string dir = GetInstallPath();
  // The installer gets the folder inside quotes on its command line; a folder that
  // cannot be carried there is a path error, like a folder Windows cannot make.
  if (const char* what = install::UncarriableIn(dir)) {
    LOG(INFO) << " The install directory holds " << what
              << ", which the installer's command line cannot carry: " << dir;
    FlowErrorEvent(flow::FlowError::PathError);
    ShowMessageBox(flow::MsgPathError);
    return false;
  }
  platform::CreateDirectories(dir);
  if (!platform::DirectoryExists(dir)) {
    FlowErrorEvent(flow::FlowError::PathError);
    ShowMessageBox(flow::MsgPathError);
    return false;
  }
  if (install::IsPendingRenameTarget(dir)) Event("Other", "ProcessNeedRestartSign", "");

  for (const char* tab : {"main_tablayout", "page_layout"})
    if (uikit::Control* c = page_.FindControl(tab)) c->SelectItem(1);
  if (uikit::Control* close = page_.FindControl("closebtn")) close->SetAttribute("enabled", "true");
  return true;
}

// ---- The checks with the maker's servers ---------------------------------------------

unsigned InstallUIMainWnd::VerifyCrossEndIdThreadFunc(void* window) {
  auto* self = static_cast<InstallUIMainWnd*>(window);
  install::VerifyCrossEndId(platform::ProgramPath(), self->values_.m_iSiteId, self->m_bCrossEndOk);
  return 0;
}

unsigned InstallUIMainWnd::AsyncGetCbsInfoThreadFunc(void* window) {
  auto* self = static_cast<InstallUIMainWnd*>(window);
  // The query runs on a copy, so that the install worker, which may query at the same
  // time, never shares a half-written record; the answer is taken over only while no
  // install has started.
  config::CConfigure answer = self->ConfigSnapshot();
  answer.getDownloadInfoXml(false);
  std::lock_guard<std::mutex> lock(self->configMutex_);
  if (self->m_bInstallStarted) {
    LOG(INFO) << " GetDownloaderInfo(Async) abandon";
    return 0;
  }
  answer.parseDownloadInfo();
  *self->m_pConfigure = answer;
  self->PublishProductVersion(answer.Software_version);
  return 0;
}

void InstallUIMainWnd::StartServerChecks() {
  struct Start {
    int slot;
    unsigned (*func)(void*);
  };
  for (Start start : {Start{WorkerThreadSlots::AsyncQuery, &AsyncGetCbsInfoThreadFunc},
                      Start{WorkerThreadSlots::CrossEndCheck, &VerifyCrossEndIdThreadFunc}}) {
    AddRef();
    int error = 0;
    auto handle = platform::ThreadHandle::Start(
        [this, start] {
          start.func(this);
          Release();
        },
        error);
    if (!handle) {
      LOG(INFO) << " Server check thread " << start.slot << " not started, error " << error;
      Release();
      continue;
    }
    threads_[start.slot] = handle;
  }
}

}  // namespace common
