// The window's reactions to the install worker's messages, and its timers: the creeping
// progress while the package is checked and installed, and the unattended clicks of
// automatic-run mode.
#include <optional>

#include "Common/InstallUIMainWnd.h"
#include "Common/LanguageTable.h"
#include "Common/MessageBoxWnd.h"
#include "Common/SystemBox.h"
#include "config/Configure.h"
#include "install/Failures.h"
#include "flow/FlowCatalogue.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "report/SingleUserLog.h"

namespace common {

namespace {

// Each helper does nothing when the page has no control of that name, so a missing control never
// stops a message handler.
void SelectTab(uikit::Page& page, const char* name, int index) {
  if (uikit::Control* tab = page.FindControl(name)) tab->SelectItem(index);
}

void SetVisible(uikit::Page& page, const char* name, bool visible) {
  if (uikit::Control* c = page.FindControl(name)) c->SetVisible(visible);
}

void Enable(uikit::Page& page, const char* name) {
  if (uikit::Control* c = page.FindControl(name)) c->SetAttribute("enabled", "true");
}

}  // namespace

// Returns ShowModal's result unchanged; callers such as CloseRequest and AskProxyCredentials take
// 1 as the user's yes.
int InstallUIMainWnd::ShowMessageBox(int kind) {
  LOG(INFO) << " ShowMsgBox: " << kind;
  MessageBoxWnd box(kind, state_->LanguageIndex());
  return box.ShowModal(BoxOwner());
}

// The hide and restore callbacks capture this, so the Owner must not outlive the window; restore
// un-minimises only a minimised window.
MessageBoxWnd::Owner InstallUIMainWnd::BoxOwner() {
  MessageBoxWnd::Owner owner;
  owner.loop = loop_;
  owner.window = hwnd_;
  owner.hide = [this] { HideWindow(); };
  owner.restore = [this] {
    if (minimized_) SetMinimized(false);
  };
  return owner;
}

// Runs on the window's thread. Returns true only when the box returned 1 and also handed over
// credentials; on any other answer typed is wiped.
bool InstallUIMainWnd::AskProxyCredentials(bool again, net::ProxyCredentials& typed) {
  const int kind = again ? flow::MsgProxyCredentialsAgain : flow::MsgProxyCredentials;
  LOG(INFO) << " ShowMsgBox: " << kind;
  MessageBoxWnd box(kind, state_->LanguageIndex());
  const bool ok = box.ShowModal(BoxOwner()) == 1;
  // Taken whatever the answer, so that the fields are emptied.
  const bool given = box.TakeProxyCredentials(typed);
  if (!ok) typed.Wipe();
  return ok && given;
}

// Runs on the install worker: marks a question open, posts WM_PROXY_CREDENTIALS (wParam 1 for a
// repeated ask) and sleeps until the window's thread answers or the question is withdrawn.
bool InstallUIMainWnd::WaitForProxyCredentials(bool again, net::ProxyCredentials& typed) {
  ProxyQuestion& q = proxyQuestion_;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    // A withdrawn question makes this return false without posting anything.
    if (q.gone) return false;
    q.waiting = true;
    // Clears the last answer so that one from an earlier ask is not taken for this one.
    q.answered = q.given = false;
  }
  // If the post fails nobody will answer, so the wait is skipped and answered stays false, giving
  // false.
  const bool posted = PostToWindow(flow::WM_PROXY_CREDENTIALS, again ? 1 : 0);
  std::unique_lock<std::mutex> lock(q.mutex);
  // The predicate covers spurious wake-ups and an answer that arrived before the wait began.
  if (posted) q.answeredOrGone.wait(lock, [&q] { return q.answered || q.gone; });
  q.waiting = false;
  const bool given = q.answered && q.given;
  if (given) typed = q.typed;
  // Wiped whatever the outcome, so the shared record keeps no credentials once it has handed them
  // on.
  q.typed.Wipe();
  return given;
}

// The box runs its modal loop without the lock held. The answer is dropped when the worker no
// longer waits or already has one, as with a second WM_PROXY_CREDENTIALS.
void InstallUIMainWnd::AnswerProxyQuestion(bool again) {
  net::ProxyCredentials typed;
  const bool given = AskProxyCredentials(again, typed);
  std::lock_guard<std::mutex> lock(proxyQuestion_.mutex);
  if (!proxyQuestion_.waiting || proxyQuestion_.answered) return;
  proxyQuestion_.given = given;
  if (given) proxyQuestion_.typed = typed;
  proxyQuestion_.answered = true;
  proxyQuestion_.answeredOrGone.notify_all();
}

// Wakes any worker blocked in WaitForProxyCredentials, which then returns false.
void InstallUIMainWnd::WithdrawProxyQuestion() {
  std::lock_guard<std::mutex> lock(proxyQuestion_.mutex);
  proxyQuestion_.gone = true;
  proxyQuestion_.answeredOrGone.notify_all();
}

// True only when all three failure controls exist and are visible; OnClick uses this to tell "Try
// again" from starting the product.
bool InstallUIMainWnd::FailureTextsShown() const {
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"}) {
    uikit::Control* c = page_.FindControl(name);
    if (!c || !c->IsVisible()) return false;
  }
  return true;
}

void InstallUIMainWnd::ShowFailurePage() {
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"})
    SetVisible(page_, name, true);
  Enable(page_, "start_app");
  if (uikit::Control* start = page_.FindControl("start_app"))
    start->SetText(language::Text(state_->LanguageIndex(), "install_page", "retry_btn"));
  SetVisible(page_, "start_app", true);
  SetVisible(page_, "text_startshortcut", false);
  // In automatic-run mode a one-second timer later clicks start_app, so the retry happens
  // unattended.
  if (FuntionImpl::IsAutoRun() && loop_) loop_->SetTimer(hwnd_, kTimerAutoRetry, 1000);
}

void InstallUIMainWnd::ShowEndPage() {
  StopCarousel();
  SelectTab(page_, "main_tablayout", 0);
  // After this, CloseRequest hides and closes the window without asking.
  state_->SetCloseKind(flow::MsgFinish);
}

void InstallUIMainWnd::OnInstallMessage(uint32_t msg, uintptr_t wParam) {
  // Label for the download-failure report, chosen by whether this attempt is a retry.
  const char* attempt = state_->IsRetry() ? "Retry" : "First";
  switch (msg) {
    case flow::WM_CLEAR_APP_DATA:
      clearAppData();
      break;
    case flow::WM_PROXY_CREDENTIALS:
      AnswerProxyQuestion(wParam != 0);
      break;
    case flow::WM_DOWNLOAD_FAILED: {
      // The box shows before the failure page, so the page changes only after the user dismisses
      // it.
      ShowMessageBox(install::DownloadFailureBox(wParam));
      Enable(page_, "closebtn");
      report::CSingleUserLog::Instance()->AddUserLog("Download", "8.DownFail", attempt, false);
      ShowFailurePage();
      ShowEndPage();
      break;
    }
    case flow::WM_PACKAGE_SAVED:
      SetProgress(100);
      WriteProductLanguage();
      Enable(page_, "closebtn");
      ShowEndPage();
      break;
    case flow::WM_VERIFY_STARTED:
      // Progress jumps to 80 and then creeps up by 1 every 2 s; ClosePoint reports 80 to 90 as
      // Md5Check.
      SetProgress(80);
      if (loop_) loop_->SetTimer(hwnd_, kTimerVerifyProgress, 2000);
      break;
    case flow::WM_SETUP_STARTED:
      // The verify timer is killed first so two timers never advance the bar together; from 90 the
      // setup timer adds 1 every 5 s.
      if (loop_) loop_->KillTimer(hwnd_, kTimerVerifyProgress);
      SetProgress(90);
      if (loop_) loop_->SetTimer(hwnd_, kTimerSetupProgress, 5000);
      break;
    case flow::WM_SETUP_TIMEOUT:
      // Unlike a download failure, the failure page shows here before the time-out box.
      ShowFailurePage();
      ShowMessageBox(flow::MsgInstallRunTimeout);
      ShowEndPage();
      break;
    case flow::WM_INSTALL_FINISHED:
      Enable(page_, "closebtn");
      ShowEndPage();
      SetVisible(page_, "start_app", true);
      SetVisible(page_, "text_startshortcut", false);
      break;
    case flow::WM_INSTALL_FAILED: {
      // The installer was refused, did not start or installed nothing: no time-out's box,
      // the failure page says the installation failed; a runner that cannot run it is
      // said with what to install.
      const std::optional<flow::EnumMsgType> box =
          install::InstallerFailureOf(static_cast<flow::InstallerFailure>(wParam)).messageBox;
      Enable(page_, "closebtn");
      ShowFailurePage();
      // An empty optional means no box, only the failure page.
      if (box) ShowMessageBox(*box);
      ShowEndPage();
      break;
    }
    case flow::WM_PRODUCT_NOT_STARTED:
      // Said before the window closes, on its own thread.
      systembox::ShowOk(language::Text(state_->LanguageIndex(), "message_page", "ClickShortcutToLaunchText"));
      PostToWindow(uikit::WM_CLOSE);
      break;
    case flow::WM_SIGNATURE_FAILED:
      ShowMessageBox(flow::MsgMd5Fail);
      Enable(page_, "closebtn");
      ShowFailurePage();
      ShowEndPage();
      break;
    default:
      break;
  }
}

void InstallUIMainWnd::OnTimer(uint32_t timerId) {
  switch (timerId) {
    case kTimerVerifyProgress: {
      int value = GetProgress();
      // Example: at 89 the tick sets 90; at the next tick 90 + 1 = 91 > 90 kills the timer, so the
      // bar waits at 90 for WM_SETUP_STARTED.
      if (state_->AreChecksDone() || value + 1 > 90) loop_->KillTimer(hwnd_, kTimerVerifyProgress);
      else SetProgress(value + 1);
      break;
    }
    case kTimerSetupProgress: {
      int value = GetProgress();
      // From 90 it reaches 99 after nine ticks, 45 s, then stops; a setup reported done stops it
      // sooner.
      if (state_->IsSetupDone() || value >= 99) loop_->KillTimer(hwnd_, kTimerSetupProgress);
      else SetProgress(value + 1);
      break;
    }
    case kTimerCarousel:
      OnCarouselStep();
      break;
    case kTimerSlideStep:
      OnSlideStep();
      break;
    case kTimerAutoInstall:
      // Killed before the click so the unattended click happens once; kTimerAutoRetry below does
      // the same.
      loop_->KillTimer(hwnd_, kTimerAutoInstall);
      OnClick(page_.FindControl("install_btn"));
      break;
    case kTimerAutoRetry:
      loop_->KillTimer(hwnd_, kTimerAutoRetry);
      OnClick(page_.FindControl("start_app"));
      break;
    default:
      break;
  }
}

}  // namespace common
