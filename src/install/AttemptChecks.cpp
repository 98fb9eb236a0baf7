#include "install/AttemptChecks.h"

#include "install/InstallerCommand.h"
#include "install/PreInstallChecks.h"
#include "log/DiagnosticLog.h"
#include "platform/Paths.h"
#include "system/ProcessControl.h"
#include "system/ServiceControl.h"

namespace install {

namespace {

void FlowErrorEvent(AttemptReports& reports, flow::FlowError error) {
  reports.Event("Other", "FlowError", flow::FlowErrorLabel(error));
}

ChecksOutcome CheckProductNotRunning(const std::string& processName, ChecksView& view) {
  int pid = 0;
  std::string program;
  const int found = FuntionImpl::FindProcessByExactName(processName, pid, program);
  if (found < 0) return ChecksOutcome::ProcessListUnreadable;
  if (found == 0) return ChecksOutcome::Passed;
  LOG(INFO) << program << "," << processName << "ID:" << pid;
  view.ShowMessageBox(flow::MsgAppExist);
  return ChecksOutcome::ProductRunning;
}

ChecksOutcome CheckWindowsRunnerReady(ChecksView& view) {
  // Without a runner that can run the installer nothing is downloaded.
  if (CheckWindowsRunner() == RunnerCheck::Ready) return ChecksOutcome::Passed;
  view.ShowMessageBox(flow::MsgNoRunner);
  return ChecksOutcome::NoRunner;
}

ChecksOutcome CheckSpace(const config::CConfigure& config, const std::string& tempFolder,
                         const std::string& productFolderName, InstallRequest& request, ChecksView& view,
                         AttemptReports& reports) {
  // Only the service's answer names the package's size.
  if (config.ConfigState != config::CConfigure::StateLoaded ||
      config.ConfigSource != config::CConfigure::SourceService)
    return ChecksOutcome::Passed;
  uint64_t freeBytes = 0;
  SpaceCheck r = EnoughFreeSpace(config.Filesize, tempFolder, request.installDir, freeBytes);
  if (r == SpaceInstallTooSmall) {
    const std::string moved = ReplaceDriveWithRoomiest(request.pathBoxText);
    if (moved != request.pathBoxText) {
      request.pathBoxText = moved;
      request.installDir = InstallDirFor(moved, productFolderName);
      view.PathBoxMoved(moved);
    }
    r = EnoughFreeSpace(config.Filesize, tempFolder, request.installDir, freeBytes);
    if (r == SpaceInstallTooSmall) {
      FlowErrorEvent(reports, flow::FlowError::NoEnoughSpace);
      reports.Event("Other", "NoEnoughSpace", "install_" + std::to_string(freeBytes));
    }
  }
  if (r == SpaceEnough) return ChecksOutcome::Passed;
  view.ShowMessageBox(flow::MsgNoEnoughSpace);
  return ChecksOutcome::NoSpace;
}

ChecksOutcome CheckInstallFolder(const std::string& dir, ChecksView& view, AttemptReports& reports) {
  // The installer gets the folder inside quotes on its command line; a folder that
  // cannot be carried there is a path error, like a folder Windows cannot make.
  if (const char* what = UncarriableIn(dir)) {
    LOG(INFO) << " The install directory holds " << what
              << ", which the installer's command line cannot carry: " << dir;
    FlowErrorEvent(reports, flow::FlowError::PathError);
    view.ShowMessageBox(flow::MsgPathError);
    return ChecksOutcome::PathError;
  }
  platform::CreateDirectories(dir);
  if (!platform::DirectoryExists(dir)) {
    FlowErrorEvent(reports, flow::FlowError::PathError);
    view.ShowMessageBox(flow::MsgPathError);
    return ChecksOutcome::PathError;
  }
  if (IsPendingRenameTarget(dir)) reports.Event("Other", "ProcessNeedRestartSign", "");
  return ChecksOutcome::Passed;
}

}  // namespace

ChecksOutcome CheckBeforeAttempt(const config::CConfigure& config, const std::string& tempFolder,
                                 const std::string& productFolderName, InstallRequest& request,
                                 ChecksView& view, AttemptReports& reports) {
  ChecksOutcome outcome = CheckProductNotRunning(config.Process_name, view);
  if (outcome == ChecksOutcome::Passed) outcome = CheckWindowsRunnerReady(view);
  if (outcome == ChecksOutcome::Passed)
    outcome = CheckSpace(config, tempFolder, productFolderName, request, view, reports);
  if (outcome == ChecksOutcome::Passed) outcome = CheckInstallFolder(request.installDir, view, reports);
  if (outcome == ChecksOutcome::Passed) FuntionImpl::StopProductService(config.Software_id);
  return outcome;
}

}  // namespace install
