/*
 * Ends an installation by showing the saved package or starting the product. StartProduct sends
 * its launch events and funnel steps through AttemptReports, and tells the view that the start has
 * begun. It then hands the quoted program to the starting window or starts it directly, and closes
 * the window or posts WM_PRODUCT_NOT_STARTED.
 */
#include "install/ProductStart.h"

#include "flow/FlowCatalogue.h"
#include "install/Launch.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "system/Shell.h"
#include "system/SystemInfo.h"
#include "uikit/MessageLoop.h"

namespace install {

namespace {

// With no pause, events are sent as waited ones, so they go out before StartProduct returns.
void Report(AttemptReports& reports, bool waited, const char* action, const std::string& label) {
  if (waited)
    reports.WaitedEvent("Download", action, label);
  else
    reports.Event("Download", action, label);
}

}  // namespace

std::string QuotedProductProgram(const config::CConfigure& config, const std::string& installDir) {
  return "\"" +
         FuntionImpl::ProductExePath(installDir, config.ConfigState == config::CConfigure::StateLoaded,
                                     config.Process_name) +
         "\"";
}

ProductStartOutcome StartProduct(const ProductStartInput& input, ProductStartView& view, AttemptReports& reports,
                                 FuntionImpl::IShell& shell) {
  // Any extra address that is not an installer's means a package-only download; the shell's error
  // code is ignored.
  if (!FuntionImpl::IsInstallerUrl(input.config.Extra_download_url)) {
    int lastError = 0;
    shell.RevealFile(input.savedPackage, lastError);
    return ProductStartOutcome::PackageShown;
  }
  // When the product will show its own network check, the pause becomes 0. For example,
  // gifDuration 3 stays 3 only without that check.
  const int gif = FuntionImpl::WillShowNetFrameCheck(input.installDir) ? 0 : input.gifDuration;
  Report(reports, gif == 0, "7.ProgramLaunch", "");
  reports.Funnel("Starting", 0, "CoreFuncStart");
  reports.Funnel("Starting", 1, "ProgramLaunch");

  view.Starting();
  Report(reports, gif == 0, "9.StartWindow", std::to_string(gif));
  reports.Funnel("Starting", 2, "StartWindow");
  reports.Funnel("Starting", 0, "CoreFuncEnd");
  const std::string program = QuotedProductProgram(input.config, input.installDir);
  // The starting window is tried only for a nonzero pause; if the view returns false, the product
  // is started directly.
  if (gif != 0 && view.ShowStartingWindow(program, gif)) return ProductStartOutcome::StartingWindow;
  // A result of -1 is the only failure; every other result counts as started.
  if (FuntionImpl::StartTargetMainExe(program, input.adminFlag) == -1) {
    reports.Event("Other", "FlowError", flow::FlowErrorLabel(flow::FlowError::ProductNotStarted));
    LOG(INFO) << " The product did not start; the user is asked to use its shortcut";
    view.Post(flow::WM_PRODUCT_NOT_STARTED);
    return ProductStartOutcome::NotStarted;
  }
  view.Post(uikit::WM_CLOSE);
  return ProductStartOutcome::Started;
}

}  // namespace install
