// The lock with a time limit behind the usage-event queues.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Sync.h"

namespace {

TEST(TimedLock, GivesUpWhileHeldAndIsExclusive) {
  platform::TimedLock lock;
  ASSERT_TRUE(lock.TryLockFor(0));
  bool got = true;
  std::thread other([&] { got = lock.TryLockFor(20); });
  other.join();
  EXPECT_FALSE(got);
  lock.Unlock();
  EXPECT_TRUE(lock.TryLockFor(0));
  lock.Unlock();

  // Many threads counting under the lock never lose an increment.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        while (!lock.TryLockFor(200)) {
        }
        ++counter;
        lock.Unlock();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
