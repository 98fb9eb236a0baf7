/*
 * Keeps the loop's state under one mutex: a queue of posted messages, the targets by window id,
 * and the timers by window and timer id. Posting, quitting, setting a timer and a move of a manual
 * clock all bump wakeCount_, notify the condition variable and call the optional wake hook. Wait
 * sleeps until that count changes or the next timer is due. DispatchOne picks one item under the
 * lock and calls its target outside it. Run, RunUntil, RunPending and RunFor are all built from
 * DispatchOne and a wait.
 */
#include "uikit/MessageLoop.h"

#include <atomic>
#include <chrono>

namespace uikit {

namespace {
std::atomic<MessageLoop*> g_current{nullptr};
// Windows raises shorter timer intervals to 10 ms (USER_TIMER_MINIMUM); so do we, which
// also keeps a zero interval from ticking without end.
const uint32_t kMinTimerMs = 10;
}  // namespace

// ---- clocks ---------------------------------------------------------------------------

int64_t SteadyClock::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SteadyClock& SteadyClock::Instance() {
  static SteadyClock clock;
  return clock;
}

int64_t ManualClock::NowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

void ManualClock::AddListener(void* key, std::function<void()> onMove) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_[key] = std::move(onMove);
}

void ManualClock::RemoveListener(void* key) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.erase(key);
}

void ManualClock::Advance(int64_t ms) {
  int64_t target;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A negative amount counts as zero, so Advance never moves the clock back.
    target = now_ + (ms > 0 ? ms : 0);
  }
  SetNow(target);
}

void ManualClock::SetNow(int64_t ms) {
  std::vector<std::function<void()>> toCall;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Listeners are called even when time did not move, and outside the lock, so a listener may
    // read the clock.
    if (ms > now_) now_ = ms;
    for (auto& l : listeners_) toCall.push_back(l.second);
  }
  for (auto& f : toCall) f();
}

// ---- the loop -------------------------------------------------------------------------

MessageLoop::MessageLoop(Clock& clock) : clock_(clock) {
  clock_.AddListener(this, [this] { Wake(); });
}

MessageLoop::~MessageLoop() {
  clock_.RemoveListener(this);
  MessageLoop* self = this;
  // The current loop is cleared only if it is this one, so another loop made current is left
  // alone.
  g_current.compare_exchange_strong(self, nullptr);
}

MessageLoop* MessageLoop::Current() { return g_current.load(); }
void MessageLoop::SetCurrent(MessageLoop* loop) { g_current.store(loop); }

WindowId MessageLoop::Register(MessageTarget* target) {
  std::lock_guard<std::mutex> lock(mutex_);
  WindowId id = nextId_++;
  windows_[id] = target;
  return id;
}

void MessageLoop::Unregister(WindowId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.erase(id);
  for (auto it = timers_.begin(); it != timers_.end();) {
    // The window's timers and queued messages go with it, so nothing more reaches its target.
    if (it->first.first == id) it = timers_.erase(it);
    else ++it;
  }
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->id == id) it = queue_.erase(it);
    else ++it;
  }
}

bool MessageLoop::IsWindow(WindowId id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_.count(id) != 0;
}

bool MessageLoop::Post(WindowId id, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!windows_.count(id)) return false;
    queue_.push_back({id, msg, wParam, lParam});
    // Wait compares wakeCount_ with the value it saw, so a spurious wake-up without a change does
    // not end the wait.
    ++wakeCount_;
  }
  NotifyWaiters();
  return true;
}

void MessageLoop::PostQuit(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!quit_) exitCode_ = exitCode;
    quit_ = true;
    ++wakeCount_;
  }
  NotifyWaiters();
}

bool MessageLoop::QuitPosted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quit_;
}

int MessageLoop::ExitCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exitCode_;
}

bool MessageLoop::SetTimer(WindowId id, uint32_t timerId, uint32_t intervalMs) {
  if (intervalMs < kMinTimerMs) intervalMs = kMinTimerMs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!windows_.count(id)) return false;
    // Setting a timer again replaces it and counts from now: 100 ms set at time 1000 is first due
    // at 1100.
    timers_[{id, timerId}] = {intervalMs, clock_.NowMs() + intervalMs};
    ++wakeCount_;
  }
  NotifyWaiters();
  return true;
}

bool MessageLoop::KillTimer(WindowId id, uint32_t timerId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.erase({id, timerId}) != 0;
}

bool MessageLoop::HasTimer(WindowId id, uint32_t timerId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.count({id, timerId}) != 0;
}

void MessageLoop::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++wakeCount_;
  }
  NotifyWaiters();
}

void MessageLoop::NotifyWaiters() {
  cv_.notify_all();
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hookMutex_);
    hook = wakeHook_;
  }
  // The hook is copied and called outside hookMutex_, so it may itself post or replace the hook.
  if (hook) hook();
}

void MessageLoop::SetWakeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  wakeHook_ = std::move(hook);
}

bool MessageLoop::NextTimerDueMs(int64_t& due) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NextTimerDue(due);
}

bool MessageLoop::NextTimerDue(int64_t& due) const {
  bool any = false;
  for (const auto& t : timers_) {
    if (!any || t.second.due < due) due = t.second.due;
    any = true;
  }
  return any;
}

bool MessageLoop::DispatchOne() {
  MessageTarget* target = nullptr;
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quit_) return false;
    while (!queue_.empty() && !target) {
      Posted p = queue_.front();
      queue_.pop_front();
      auto w = windows_.find(p.id);
      if (w == windows_.end()) continue;
      target = w->second;
      msg = p.msg, wParam = p.wParam, lParam = p.lParam;
    }
    if (!target) {
      // Timers tick only when no posted message waits; the earliest due one first.
      int64_t now = clock_.NowMs();
      auto best = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= now && (best == timers_.end() || it->second.due < best->second.due))
          best = it;
      if (best == timers_.end()) return false;
      // The next due time counts from now, not from the old due time, so a late loop does not
      // catch up: due 1000, interval 100, handled at 1350, next due 1450.
      best->second.due = now + best->second.intervalMs;
      auto w = windows_.find(best->first.first);
      if (w == windows_.end()) return false;
      target = w->second;
      msg = WM_TIMER, wParam = best->first.second, lParam = 0;
    }
  }
  // Called outside the lock, so the handler may post, set timers or unregister.
  target->HandleMessage(msg, wParam, lParam);
  return true;
}

void MessageLoop::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (quit_ || !queue_.empty()) return;
  uint64_t seen = wakeCount_;
  int64_t due = 0;
  bool hasTimer = NextTimerDue(due);
  if (hasTimer && due <= clock_.NowMs()) return;
  if (hasTimer && !clock_.IsManual()) {
    // NowMs counts steady_clock milliseconds from its epoch, so a due time converts straight back
    // into a steady_clock deadline.
    auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(due));
    cv_.wait_until(lock, deadline, [&] { return wakeCount_ != seen; });
  } else {
    cv_.wait(lock, [&] { return wakeCount_ != seen; });
  }
}

int MessageLoop::Run() {
  for (;;) {
    if (QuitPosted()) return ExitCode();
    if (!DispatchOne()) Wait();
  }
}

bool MessageLoop::RunUntil(const std::function<bool()>& done) {
  for (;;) {
    if (done()) return true;
    if (QuitPosted()) return false;
    if (!DispatchOne()) Wait();
  }
}

int MessageLoop::RunPending() {
  int handled = 0;
  while (DispatchOne()) ++handled;
  return handled;
}

void MessageLoop::RunFor(int64_t ms) {
  const int64_t end = clock_.NowMs() + (ms > 0 ? ms : 0);
  if (clock_.IsManual()) {
    auto& manual = static_cast<ManualClock&>(clock_);
    for (;;) {
      RunPending();
      if (QuitPosted()) return;
      int64_t due = 0;
      bool hasTimer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hasTimer = NextTimerDue(due);
      }
      if (!hasTimer || due > end) break;
      // Stepping to each due time lets every tick happen at its moment: a 100 ms timer ticks at
      // 100, 200 and 300 in RunFor(350), then time ends at 350.
      manual.SetNow(due);
    }
    manual.SetNow(end);
    RunPending();
    return;
  }
  while (!QuitPosted()) {
    if (DispatchOne()) continue;
    int64_t now = clock_.NowMs();
    if (now >= end) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Checked again under the lock, since a post may have arrived after DispatchOne let go of it.
    if (quit_ || !queue_.empty()) continue;
    uint64_t seen = wakeCount_;
    int64_t due = end;
    int64_t timerDue = 0;
    // Sleeps until the earlier of the end and the next timer, or until something bumps wakeCount_.
    if (NextTimerDue(timerDue) && timerDue < due) due = timerDue;
    auto deadline = std::chrono::steady_clock::time_point(std::chrono::milliseconds(due));
    cv_.wait_until(lock, deadline, [&] { return wakeCount_ != seen; });
  }
}

}  // namespace uikit
