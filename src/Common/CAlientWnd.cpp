/*
 * Shows a modal splash window that animates frames while a background thread starts the product,
 * then closes itself. ShowModal registers the window with the message loop, starts the frame
 * timer, launches StartProduct on a thread and runs the loop until closed_ is set. StartProduct
 * runs the injected starter, or StartTargetMainExe when none is set. On success it waits
 * gifDuration_ seconds, and in every case it posts WM_CLOSE. HandleMessage turns that message into
 * stopping the timer and setting closed_. The starter and presenter are process-wide, guarded by
 * g_starterMutex, and copied before use.
 */
#include "Common/CAlientWnd.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "Common/LanguageTable.h"
#include "flow/FlowCatalogue.h"
#include "install/Launch.h"
#include "log/DiagnosticLog.h"
#include "report/SingleUserLog.h"

namespace common {

namespace {

// The same timer id is used to set the timer, match WM_TIMER and kill the timer.
constexpr uint32_t kTimerFrame = 1;

// The frame counter is process-wide: a second starting window goes on where the first
// stopped.
std::atomic<int> g_frameCounter{0};

std::mutex g_starterMutex;
// An empty starter makes StartProduct fall back to StartTargetMainExe.
CAlientWnd::Starter g_starter;
CAlientWnd::Presenter g_presenter;

}  // namespace

CAlientWnd::CAlientWnd(std::string command, int adminFlag, const std::string& version,
                       std::string productName, int gifDuration, int languageIndex)
    : command_(std::move(command)), adminFlag_(adminFlag), version_(ShortVersion(version)),
      productName_(std::move(productName)), gifDuration_(gifDuration) {
  page_.Load(GetSkinFile());
}

CAlientWnd::~CAlientWnd() {
  // Joining keeps StartProduct from outliving the object. Unregistering only happens while id_ is
  // set, because ShowModal resets id_ to 0 after it unregisters.
  if (starter_.joinable()) starter_.join();
  if (loop_ && id_) loop_->Unregister(id_);
}

// Keeps the text before the third dot: for "1.2.3.4567" the dots are found at 1, 3 and 5, giving
// "1.2.3". A version with fewer than three dots comes back unchanged.
std::string CAlientWnd::ShortVersion(const std::string& version) {
  size_t at = std::string::npos;
  for (int dots = 0, from = 0; dots < 3; ++dots) {
    at = version.find('.', from);
    if (at == std::string::npos) return version;
    from = static_cast<int>(at) + 1;
  }
  return version.substr(0, at);
}

std::string CAlientWnd::FrameImage(int counter) {
  char name[32];
  // The double modulo keeps the index in range for a negative counter, so -1 gives kFrames - 1.
  // %.2d pads the index to two digits, as in "bg03.png".
  std::snprintf(name, sizeof name, "skin/gif/bg%.2d.png", ((counter % kFrames) + kFrames) % kFrames);
  return name;
}

void CAlientWnd::SetStarter(Starter starter) {
  std::lock_guard<std::mutex> lock(g_starterMutex);
  g_starter = std::move(starter);
}

void CAlientWnd::SetPresenter(Presenter presenter) {
  std::lock_guard<std::mutex> lock(g_starterMutex);
  g_presenter = std::move(presenter);
}

int CAlientWnd::ShowModal(uikit::MessageLoop& loop) {
  loop_ = &loop;
  id_ = loop.Register(this);
  loop.SetTimer(id_, kTimerFrame, kFrameMs);
  starter_ = std::thread([this] { StartProduct(); });
  Presenter presenter;
  {
    std::lock_guard<std::mutex> lock(g_starterMutex);
    // Copied under the lock, so a SetPresenter call running at the same time cannot change the
    // function while it is in use.
    presenter = g_presenter;
  }
  const std::function<bool()> closed = [this] { return closed_; };
  if (presenter) presenter(*this, closed);
  loop.RunUntil(closed);
  // The join makes startResult_ final before it is returned.
  if (starter_.joinable()) starter_.join();
  loop.Unregister(id_);
  id_ = 0;
  return startResult_;
}

void CAlientWnd::StartProduct() {
  Starter starter;
  {
    std::lock_guard<std::mutex> lock(g_starterMutex);
    starter = g_starter;
  }
  const int result = starter ? starter(command_, adminFlag_) : FuntionImpl::StartTargetMainExe(command_, adminFlag_);
  startResult_ = result;
  // -1 means the product did not start. In that case the window closes at once, without the wait.
  if (result == -1) {
    // The main window tells the user once this window has closed.
    report::CSingleUserLog::Instance()->AddUserLog(
        "Other", "FlowError", flow::FlowErrorLabel(flow::FlowError::ProductNotStarted), false);
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(gifDuration_));
  }
  // Closing goes through a posted message handled on the loop's thread, rather than setting
  // closed_ from this thread.
  loop_->Post(id_, uikit::WM_CLOSE);
}

void CAlientWnd::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
  if (msg == uikit::WM_TIMER && wParam == kTimerFrame) {
    if (uikit::Control* fore = page_.FindControl("foreImage"))
      fore->SetAttribute("bkimage", FrameImage(g_frameCounter++));
    ++framesShown_;
  } else if (msg == uikit::WM_CLOSE) {
    // Stops the timer so that no frame is drawn after closing.
    loop_->KillTimer(id_, kTimerFrame);
    closed_ = true;
  }
}

}  // namespace common
