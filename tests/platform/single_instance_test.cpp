// The named objects of the single-instance rule: the lock and the window beacon.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fcntl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "TestUtil.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"

namespace {

class SingleInstance : public ::testing::Test {
 protected:
  std::string dir_ = testutil::MakeTempDir("inst");
  testutil::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.c_str()};
};

TEST_F(SingleInstance, TheLockIsHeldOnceAndFreedOnClose) {
  platform::InstanceLock first, second, third;
  bool existed = true;
  ASSERT_TRUE(first.Create("ZQK_Downloader_168", existed));
  EXPECT_FALSE(existed);
  EXPECT_TRUE(first.Owned());
  ASSERT_TRUE(second.Create("ZQK_Downloader_168", existed));
  EXPECT_TRUE(existed);
  EXPECT_FALSE(second.Owned());
  ASSERT_TRUE(third.Create("ZQK_Downloader_0", existed));
  EXPECT_FALSE(existed) << "another downloader id is another lock";
  first.Close();
  second.Close();
  ASSERT_TRUE(second.Create("ZQK_Downloader_168", existed));
  EXPECT_FALSE(existed);
  EXPECT_TRUE(platform::FileExists(dir_ + "/ZQK_Downloader_168.lock"));
}

// The install worker and the main thread may both give the lock up at the end of an
// unattended run. Each round: two threads close at once while a third opens a file as
// soon as the first close is done, so that it likely gets the freed descriptor number; a
// second close of that number would close the third thread's file.
TEST_F(SingleInstance, TwoThreadsClosingTheLockAtOnceCloseItOnce) {
  for (int round = 0; round < 200; ++round) {
    platform::InstanceLock lock;
    bool existed = true;
    ASSERT_TRUE(lock.Create("ZQK_Downloader_168", existed));
    ASSERT_TRUE(lock.Owned());
    std::atomic<int> ready{0}, closed{0};
    platform::UniqueFd bystander;
    auto closer = [&] {
      ready.fetch_add(1);
      while (ready.load() < 3) std::this_thread::yield();
      lock.Close();
      closed.fetch_add(1);
    };
    std::thread a(closer), b(closer);
    std::thread opener([&] {
      ready.fetch_add(1);
      while (closed.load() < 1) std::this_thread::yield();
      bystander.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    });
    a.join();
    b.join();
    opener.join();
    ASSERT_TRUE(bystander);
    EXPECT_NE(fcntl(bystander.get(), F_GETFD), -1) << "round " << round << ": a closed lock closed another file";
    bystander.reset();
    EXPECT_FALSE(lock.IsOpen());
    EXPECT_FALSE(lock.Owned());
    // Given up: the next start takes it.
    platform::InstanceLock next;
    ASSERT_TRUE(next.Create("ZQK_Downloader_168", existed));
    EXPECT_FALSE(existed) << "round " << round;
  }
}

TEST_F(SingleInstance, AWindowAnswersFindAndRaise) {
  const std::string cls = "QV_UI_Frame_168";
  EXPECT_FALSE(platform::WindowBeacon::FindWindow(cls));
  EXPECT_FALSE(platform::WindowBeacon::RaiseWindow(cls));
  std::mutex m;
  std::condition_variable cv;
  int raised = 0;
  {
    platform::WindowBeacon beacon;
    ASSERT_TRUE(beacon.Listen(cls, [&] {
      std::lock_guard<std::mutex> lock(m);
      ++raised;
      cv.notify_all();
    }));
    platform::WindowBeacon rival;
    EXPECT_FALSE(rival.Listen(cls, [] {})) << "a live window keeps its class";
    EXPECT_TRUE(platform::WindowBeacon::FindWindow(cls));
    EXPECT_TRUE(platform::WindowBeacon::RaiseWindow(cls));
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return raised == 1; });
  }
  EXPECT_FALSE(platform::WindowBeacon::FindWindow(cls));
  EXPECT_EQ(raised, 1) << "finding alone raises nothing";
}

TEST_F(SingleInstance, ASocketLeftByACrashedWindowIsTakenOver) {
  const std::string cls = "QV_UI_Frame_277";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::WindowBeacon beacon;
    if (!beacon.Listen(cls, [] {})) _exit(1);
    _exit(0);  // ends without Stop, leaving the socket file behind
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(platform::FileExists(platform::WindowBeacon::SocketPath(cls)));
  EXPECT_FALSE(platform::WindowBeacon::FindWindow(cls));
  platform::WindowBeacon beacon;
  EXPECT_TRUE(beacon.Listen(cls, [] {}));
  EXPECT_TRUE(platform::WindowBeacon::FindWindow(cls));
}

}  // namespace
