// The named objects of the single-instance rule: the lock and the window beacon.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "TestUtil.h"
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
