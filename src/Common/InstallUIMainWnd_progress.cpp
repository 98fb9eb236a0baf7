// The progress page: the progress bar and its text, and the product carousel with its
// dots, its 7-second step and its 25-step slides.
#include "Common/InstallUIMainWnd.h"
#include "Common/LanguageTable.h"
#include "Common/ProgressCarousel.h"
#include "Common/TextFormat.h"
#include "config/Configure.h"
#include "system/SystemInfo.h"
#include "uikit/HeadlessHost.h"

namespace common {

void InstallUIMainWnd::InitViewState() {
  uiThread_ = std::this_thread::get_id();
  m_iFrameCount = ProgressCarousel::CountFrames();
  carouselDots_.clear();
  for (int i = 1;; ++i) {
    uikit::Control* dot = page_.FindControl("image_play_option" + std::to_string(i));
    if (!dot) break;
    carouselDots_.push_back(dot);
  }
  SelectLanguage(FuntionImpl::DefaultLanguageIndex());
  ApplyLanguage();
  SetWindowHeight(360);
}

void InstallUIMainWnd::SetProgress(int value) {
  state_->SetProgress(value);
  // The controls belong to the main thread; a worker's progress is shown from there.
  if (std::this_thread::get_id() == uiThread_ || !PostToWindow(kMsgProgressChanged)) RefreshProgress();
}

void InstallUIMainWnd::RefreshProgress() {
  const int value = state_->Progress();
  uikit::Control* label = page_.FindControl("install_label");
  uikit::Control* bar = page_.FindControl("install_progress");
  if (!label || !bar) return;
  label->SetText(textformat::WithNumber(m_strProgressFormat, value));
  uikit::SetProgressValue(*bar, value);
  if (host_) host_->View().Invalidate();
}

void InstallUIMainWnd::ShowProgressPage() {
  if (uikit::Control* close = page_.FindControl("closebtn")) uikit::SetEnabled(*close, true);
  // An open panel made the window taller from its top: shrunk again, it is centred anew.
  SetWindowHeight(360);
  CenterWindow();
  // A new attempt starts its bar from nothing: an earlier attempt's creeping timers and
  // done flags would otherwise move it during this one's download or checks (and the
  // close point, read from the bar, would name the wrong phase).
  if (loop_) {
    loop_->KillTimer(hwnd_, kTimerVerifyProgress);
    loop_->KillTimer(hwnd_, kTimerSetupProgress);
  }
  state_->AttemptStarted();
  SetProgress(0);
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"})
    if (uikit::Control* c = page_.FindControl(name)) c->SetVisible(false);
  if (uikit::Control* start = page_.FindControl("start_app"))
    start->SetText(language::Text(state_->LanguageIndex(), "install_page", "start_app"));
  if (uikit::Control* top = page_.FindControl("backgroudlayout"))
    top->SetAttribute("bkimage", "skin/backgroud_complete.png");
  StartCarousel();
}

void InstallUIMainWnd::StartCarousel() {
  uikit::Rect rect;
  if (uikit::Control* area = page_.FindControl("image_play")) rect = Host().View().GetRect(area);
  // The old carousel takes its pictures off the page before the new one registers its own
  // under the same names.
  carousel_.reset();
  carousel_ = std::make_shared<ProgressCarousel>(rect, m_iFrameCount, 650, 300, page_,
                                                 config_.Record() ? ConfigSnapshot().Software_id : 0,
                                                 state_->LanguageIndex());
  if (carousel_->Enabled()) carousel_->Prepare();
  m_iCurrentFrame = 1;
  // Frame 1 with its captions; the package's plain frame only when nothing was prepared.
  if (uikit::Control* area = page_.FindControl("image_play"))
    area->SetAttribute("bkimage", carousel_->Image("FirstFrame") ? "FirstFrame" : ProgressCarousel::FramePath(1));
  if (!carouselDots_.empty()) Host().View().SetSelected(*carouselDots_[0], true, false);
  if (loop_ && m_iFrameCount > 1) loop_->SetTimer(hwnd_, kTimerCarousel, ProgressCarousel::kIntervalMs);
}

void InstallUIMainWnd::StopCarousel() {
  if (!loop_) return;
  loop_->KillTimer(hwnd_, kTimerCarousel);
}

void InstallUIMainWnd::OnCarouselStep() {
  if (carouselDots_.empty()) return;
  const size_t next = static_cast<size_t>(m_iCurrentFrame) < carouselDots_.size() ? m_iCurrentFrame : 0;
  // Selecting the dot raises "selectchanged", which slides to it.
  Host().View().SetSelected(*carouselDots_[next], true, true);
}

void InstallUIMainWnd::SlideCarouselTo(int dot) {
  if (dot < 1 || dot > ProgressCarousel::kMaxFrames || m_iFrameCount <= 1) return;
  if (loop_) loop_->SetTimer(hwnd_, kTimerCarousel, ProgressCarousel::kIntervalMs);
  if (carousel_ && carousel_->BeginSlide(m_iCurrentFrame, dot) && loop_)
    loop_->SetTimer(hwnd_, kTimerSlideStep, ProgressCarousel::kStepMs);
  m_iCurrentFrame = dot;
}

void InstallUIMainWnd::OnSlideStep() {
  uikit::Control* area = page_.FindControl("image_play");
  if (carousel_ && carousel_->NextStep()) {
    // The step's picture, registered with the page by its name.
    if (area) area->SetAttribute("bkimage", carousel_->ShownName());
  } else {
    // The last step is the frame the slide arrived at, captions and all: it stays as the
    // area's picture, so that a later redraw shows that frame, not the first.
    if (loop_) loop_->KillTimer(hwnd_, kTimerSlideStep);
  }
  if (host_) host_->View().Invalidate();
}

}  // namespace common
