// The kit's message loop: messages posted from any thread are handled in the order they
// were posted, on the thread that runs the loop (the main thread); window timers tick
// when nothing else is waiting, as Windows' WM_TIMER does; a quit message ends the loop.
//
// Time comes from a Clock. The program uses the steady clock; tests give the loop a
// ManualClock and move time themselves, so that timers fire exactly when told.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace uikit {

// Window-message numbers the kit itself uses.
enum : uint32_t {
  WM_DESTROY = 0x0002,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_TIMER = 0x0113,
  WM_USER = 0x0400,
  // Another start of the program asks this one to bring its window to the front.
  WM_KIT_RAISE = WM_USER + 0x7F00,
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic scale.
  virtual int64_t NowMs() const = 0;
  // A manual clock moves only when told: the loop then waits for a post, a quit or a
  // move of the clock instead of for real time.
  virtual bool IsManual() const { return false; }
  // Called by the clock when it moves (manual clocks only).
  virtual void AddListener(void* key, std::function<void()> onMove) {}
  virtual void RemoveListener(void* key) {}
};

class SteadyClock : public Clock {
 public:
  int64_t NowMs() const override;
  static SteadyClock& Instance();
};

class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 0) : now_(startMs) {}
  int64_t NowMs() const override;
  bool IsManual() const override { return true; }
  void AddListener(void* key, std::function<void()> onMove) override;
  void RemoveListener(void* key) override;
  // Moves time forward (never back) and wakes the loops that wait on it.
  void Advance(int64_t ms);
  void SetNow(int64_t ms);

 private:
  mutable std::mutex mutex_;
  int64_t now_;
  std::map<void*, std::function<void()>> listeners_;
};

// Receives the messages of one window.
class MessageTarget {
 public:
  virtual ~MessageTarget() = default;
  virtual void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

// A window's handle: a number that stays invalid once its window is gone, so a worker
// thread may post to a window that has just closed without harm.
using WindowId = uint32_t;

class MessageLoop {
 public:
  explicit MessageLoop(Clock& clock = SteadyClock::Instance());
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  Clock& GetClock() const { return clock_; }

  // Windows. Register and unregister on the loop's thread; after Unregister the id's
  // pending messages and timers are dropped.
  WindowId Register(MessageTarget* target);
  void Unregister(WindowId id);
  bool IsWindow(WindowId id) const;

  // Any thread. False when the window does not exist (as PostMessage fails for a
  // destroyed window).
  bool Post(WindowId id, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
  // Any thread: ends Run (and every modal loop inside it) with the exit code.
  void PostQuit(int exitCode);

  // Window timers (loop thread). Setting an existing id restarts it with the new
  // interval. A timer ticks at most once per interval however late the loop is.
  bool SetTimer(WindowId id, uint32_t timerId, uint32_t intervalMs);
  bool KillTimer(WindowId id, uint32_t timerId);
  bool HasTimer(WindowId id, uint32_t timerId) const;

  // Runs until a quit message; returns its exit code.
  int Run();
  // A modal loop: runs until `done` holds (checked after every message) or a quit
  // message arrives; the quit stays pending for the outer loop, as in Windows. True
  // when `done` ended it.
  bool RunUntil(const std::function<bool()>& done);

  // Handles every message that is waiting and every timer that is due now, without
  // waiting; returns how many were handled. For tests and the headless host.
  int RunPending();
  // Handles one waiting message or due timer, without waiting; false when none was ready.
  bool RunOne() { return DispatchOne(); }
  // Lets `ms` of time pass while handling messages: with a manual clock the clock is
  // moved from one timer's due time to the next, so each timer ticks as it would in
  // real time; with the steady clock it waits. Stops early on a quit message.
  void RunFor(int64_t ms);

  bool QuitPosted() const;
  int ExitCode() const;

  // For a host that runs its own event loop (GTK): called from whichever thread posts,
  // sets a timer or quits, so the host can wake its loop and call RunPending there.
  void SetWakeHook(std::function<void()> hook);
  // When the next timer is due (clock milliseconds); false when there is none.
  bool NextTimerDueMs(int64_t& due) const;

  // The loop of the main thread (the one the program runs); null until one is made
  // current.
  static MessageLoop* Current();
  static void SetCurrent(MessageLoop* loop);

 private:
  struct Posted {
    WindowId id;
    uint32_t msg;
    uintptr_t wParam;
    intptr_t lParam;
  };
  struct Timer {
    uint32_t intervalMs;
    int64_t due;
  };

  // Takes one message or due timer and handles it; false when nothing is ready.
  bool DispatchOne();
  // Waits until something may be ready (a post, the quit, a due timer, a clock move).
  void Wait();
  bool NextTimerDue(int64_t& due) const;
  void Wake();
  void NotifyWaiters();

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Posted> queue_;
  std::map<WindowId, MessageTarget*> windows_;
  std::map<std::pair<WindowId, uint32_t>, Timer> timers_;
  WindowId nextId_ = 1;
  bool quit_ = false;
  int exitCode_ = 0;
  uint64_t wakeCount_ = 0;
  std::mutex hookMutex_;
  std::function<void()> wakeHook_;
};

}  // namespace uikit
