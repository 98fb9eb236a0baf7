// Ending the window: the close request of the close buttons and, when the window
// receives its close message, the close point that tells where in the flow the user left.
#include "Common/InstallUIMainWnd.h"
#include "flow/FlowCatalogue.h"
#include "report/SingleUserLog.h"
#include "uikit/HeadlessHost.h"

namespace common {

namespace {

int CurSel(const uikit::Page& page, const char* name) {
  const uikit::Control* c = page.FindControl(name);
  return c ? c->GetCurSel() : 0;
}

bool Shown(const uikit::Page& page, const char* name) {
  const uikit::Control* c = page.FindControl(name);
  return c && c->IsVisible();
}

}  // namespace

std::pair<std::string, std::string> InstallUIMainWnd::ClosePoint() const {
  const InstallState::Values state = state_->Read();
  if (CurSel(page_, "main_tablayout") == 1) {
    const int progress = state.progress;
    if (progress <= 79) return {"close02", "Downloading"};
    if (progress <= 90) return {"close04", "Md5Check"};
    return {"close03", "Installing"};
  }
  if (CurSel(page_, "page_layout") == 0) return {"close01", "BeforeDownload"};
  if (Shown(page_, "text_fail_retry")) return {"close05", "Installing"};
  if (state.starting) return {"close07", "Starting"};
  return {"close06", "Installing"};
}

void InstallUIMainWnd::OnClosing() {
  const auto point = ClosePoint();
  report::CSingleUserLog* log = report::CSingleUserLog::Instance();
  log->AddUserLog("CrashRate", "Close", point.first.c_str(), true);
  log->AddUserLog_funnel("Keypoint", point.second.c_str(), 0, "CorePublicModule", "Close", "null", true, false);
}

void InstallUIMainWnd::CloseRequest() {
  const int kind = state_->CloseKind();
  if (kind == flow::MsgFinish) {
    HideWindow();
    PostToWindow(uikit::WM_CLOSE);
    return;
  }
  // A "yes" to the cancel question hides this window already (the box does it).
  if (ShowMessageBox(kind) == 1) {
    // The box's loop may have shown the attempt's end meanwhile, which changes the kind.
    const int now = state_->CloseKind();
    if (now == flow::MsgFinish || now == flow::MsgCancel) PostToWindow(uikit::WM_CLOSE);
  }
}

}  // namespace common
