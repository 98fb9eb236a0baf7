// The kit's message loop: ordered posts from any thread, window timers on a clock the
// test moves, quit and modal loops; and the named objects of the single-instance rule.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "uikit/MessageLoop.h"

namespace {

using uikit::ManualClock;
using uikit::MessageLoop;

// Records what it receives; an optional reaction runs inside the handler.
struct Recorder : uikit::MessageTarget {
  // Timer ticks are recorded as "T" plus the timer id; other messages as "msg:wParam".
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;
  std::function<void(uint32_t, uintptr_t)> react;
  // lParam is not recorded.
  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    seen.push_back(msg == uikit::WM_TIMER ? "T" + std::to_string(wParam)
                                          : std::to_string(msg) + ":" + std::to_string(wParam));
    threads.push_back(std::this_thread::get_id());
    if (react) react(msg, wParam);
  }
};

// All 800 posts and the final marker are queued before Run starts. The reaction is installed
// before Run, so the marker's handler posts the quit and Run returns its code, 7.
TEST(MessageLoop, PostsFromManyThreadsAreHandledInOrderOnTheLoopThread) {
  MessageLoop loop;
  Recorder r;
  uikit::WindowId w = loop.Register(&r);
  const int kThreads = 4, kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(loop.Post(w, 3000 + t, i));
    });
  for (auto& p : posters) p.join();
  // The marker is posted after every poster has joined, so it is handled last.
  loop.Post(w, 2949, 0);
  int handled = 0;
  r.react = [&](uint32_t msg, uintptr_t) {
    if (msg == 2949) loop.PostQuit(7);
  };
  EXPECT_EQ(loop.Run(), 7);
  handled = static_cast<int>(r.seen.size());
  ASSERT_EQ(handled, kThreads * kEach + 1);
  // Each poster's messages keep their order.
  std::vector<int> next(kThreads, 0);
  for (size_t i = 0; i + 1 < r.seen.size(); ++i) {
    // Entries look like "3002:17". The first four characters minus 3000 give the poster's index,
    // and the text after the colon is its counter.
    int t = std::stoi(r.seen[i].substr(0, 4)) - 3000;
    EXPECT_EQ(std::stoi(r.seen[i].substr(5)), next[t]++) << r.seen[i];
    // Every handler ran on the thread that called Run.
    EXPECT_EQ(r.threads[i], std::this_thread::get_id());
  }
  EXPECT_EQ(r.seen.back(), "2949:0");
}

// The clock starts at 1000 ms, so timer 666 first fires at 3000 ms and timer 2000 at 8000 ms.
TEST(MessageLoop, TimersTickOnTheDrivenClock) {
  ManualClock clock(1000);
  MessageLoop loop(clock);
  Recorder r;
  uikit::WindowId w = loop.Register(&r);
  ASSERT_TRUE(loop.SetTimer(w, 666, 2000));
  ASSERT_TRUE(loop.SetTimer(w, 2000, 7000));
  loop.RunFor(1999);
  EXPECT_TRUE(r.seen.empty());
  loop.RunFor(1);
  EXPECT_EQ(r.seen, std::vector<std::string>{"T666"});
  r.seen.clear();
  loop.RunFor(12000);  // to 15 s: 666 at 5, 7, 9, 11, 13, 15 s; 2000 at 8 and 15 s
  EXPECT_EQ(r.seen, (std::vector<std::string>{"T666", "T666", "T2000", "T666", "T666", "T666",
                                              "T666", "T2000"}));
  r.seen.clear();
  // Restarting a timer moves its next tick; killing one stops it.
  ASSERT_TRUE(loop.SetTimer(w, 666, 5000));
  EXPECT_TRUE(loop.KillTimer(w, 2000));
  // Killing a timer that no longer exists returns false.
  EXPECT_FALSE(loop.KillTimer(w, 2000));
  loop.RunFor(10000);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"T666", "T666"}));
}

// The timer falls four periods behind, yet only one tick is delivered, after both posted messages.
// RunPending returns how many it handled.
TEST(MessageLoop, ALateLoopTicksOnceAndPostedMessagesComeFirst) {
  ManualClock clock;
  MessageLoop loop(clock);
  Recorder r;
  uikit::WindowId w = loop.Register(&r);
  loop.SetTimer(w, 1920, 2000);
  clock.Advance(9000);  // nobody ran the loop meanwhile
  loop.Post(w, 2946, 1);
  loop.Post(w, 2947, 2);
  EXPECT_EQ(loop.RunPending(), 3);
  EXPECT_EQ(r.seen, (std::vector<std::string>{"2946:1", "2947:2", "T1920"}));
  // The next tick counts from the late one.
  r.seen.clear();
  // The next tick is due 2000 ms after the late one at 9000 ms.
  loop.RunFor(1999);
  EXPECT_TRUE(r.seen.empty());
  loop.RunFor(1);
  EXPECT_EQ(r.seen, std::vector<std::string>{"T1920"});
}

// Unregistering drops the window's queued post and timer, and later posts and timers for it are
// refused.
TEST(MessageLoop, AGoneWindowGetsNothing) {
  ManualClock clock;
  MessageLoop loop(clock);
  Recorder r;
  uikit::WindowId w = loop.Register(&r);
  loop.SetTimer(w, 1, 100);
  loop.Post(w, 2944, 11);
  loop.Unregister(w);
  EXPECT_FALSE(loop.IsWindow(w));
  EXPECT_FALSE(loop.Post(w, 2945, 0));
  EXPECT_FALSE(loop.SetTimer(w, 2, 100));
  loop.RunFor(1000);
  EXPECT_TRUE(r.seen.empty());
}

// Run waits with nothing due until another thread advances the clock. The tick posts 2949, and
// handling 2949 quits with 0.
TEST(MessageLoop, RunWaitsForTheClockAndForOtherThreads) {
  ManualClock clock;
  MessageLoop loop(clock);
  Recorder r;
  uikit::WindowId w = loop.Register(&r);
  loop.SetTimer(w, 666, 2000);
  r.react = [&](uint32_t msg, uintptr_t) {
    if (msg == uikit::WM_TIMER) loop.Post(w, 2949, 0);
    if (msg == 2949) loop.PostQuit(0);
  };
  std::thread mover([&] { clock.Advance(2000); });
  EXPECT_EQ(loop.Run(), 0);
  mover.join();
  EXPECT_EQ(r.seen, (std::vector<std::string>{"T666", "2949:0"}));
}

// With the real clock, the 10 ms timer's third tick quits with 3.
TEST(MessageLoop, RealTimersTick) {
  MessageLoop loop;
  Recorder r;
  uikit::WindowId w = loop.Register(&r);
  loop.SetTimer(w, 5, 10);
  r.react = [&](uint32_t, uintptr_t) {
    if (r.seen.size() == 3) loop.PostQuit(3);
  };
  EXPECT_EQ(loop.Run(), 3);
}

// RunUntil stops right after 2943 makes the condition true, leaving message 2 queued. With a quit
// posted, RunUntil returns false, and the quit stays pending, so Run returns 5 without handling
// message 2.
TEST(MessageLoop, AModalLoopEndsOnItsConditionAndLeavesAQuitPending) {
  ManualClock clock;
  MessageLoop loop(clock);
  Recorder r;
  uikit::WindowId w = loop.Register(&r);
  bool closed = false;
  r.react = [&](uint32_t msg, uintptr_t) {
    if (msg == 2943) closed = true;
  };
  loop.Post(w, 1, 0);
  loop.Post(w, 2943, 0);
  loop.Post(w, 2, 0);
  EXPECT_TRUE(loop.RunUntil([&] { return closed; }));
  EXPECT_EQ(r.seen, (std::vector<std::string>{"1:0", "2943:0"}));
  loop.PostQuit(5);
  EXPECT_FALSE(loop.RunUntil([] { return false; }));
  EXPECT_EQ(loop.Run(), 5);
  EXPECT_EQ(r.seen.size(), 2u) << "nothing is handled after the quit";
}

}  // namespace
