// Running the downloaded installer: the file held from its checks to its start, and
// the wait in one-second steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"
#include "install/InstallerRun.h"
#include "winprogs/TestPrograms.h"

using install::StartInstaller;
using install::VerifiedInstaller;
using install::WaitForInstaller;

namespace {

// Each case changes the file after Open in a different way. Unchanged must then return false and
// give a reason. A fresh folder per case keeps the cases apart.
TEST(InstallerRun, TheFileThatRunsIsTheFileThatWasChecked) {
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"replaced by another file",
       [](const std::string& p) {
         // Writing beside the file and renaming over it leaves the path naming a new file while
         // the held one is unlinked.
         testutil::WriteAll(p + ".new", "other installer");
         ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
       }},
      {"rewritten in place", [](const std::string& p) { testutil::WriteAll(p, "installer bytes, longer"); }},
      {"same size, new modification time",
       [](const std::string& p) {
         // The bytes stay the same, so only the modification time, moved to a fixed second, tells
         // the file apart.
         struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
         ASSERT_EQ(utimes(p.c_str(), times), 0);
       }},
      {"removed", [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); }},
  };
  for (const auto& c : cases) {
    const std::string dir = testutil::MakeTempDir("held");
    const std::string path = dir + "/setup.exe";
    testutil::WriteAll(path, "installer bytes");
    VerifiedInstaller held;
    std::string why;
    ASSERT_TRUE(held.Open(path, why)) << why;
    // Passing right after Open shows that the later refusal comes from the change alone.
    EXPECT_TRUE(held.Unchanged(why)) << why;
    c.change(path);
    EXPECT_FALSE(held.Unchanged(why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(InstallerRun, OnlyAPrivateRegularFileIsHeld) {
  const std::string dir = testutil::MakeTempDir("held");
  VerifiedInstaller held;
  std::string why;
  testutil::WriteAll(dir + "/target.exe", "x");
  ASSERT_EQ(symlink((dir + "/target.exe").c_str(), (dir + "/link.exe").c_str()), 0);
  EXPECT_FALSE(held.Open(dir + "/link.exe", why)) << "a link is not followed";
  EXPECT_FALSE(held.Open(dir, why)) << "a folder";
  EXPECT_FALSE(held.Open(dir + "/missing.exe", why));
  // Mode 0777 lets others write the folder, so the file is refused with the exact reason below.
  // After 0700 the same file is accepted, which shows the refusal came from the folder's mode
  // alone.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  EXPECT_FALSE(held.Open(dir + "/target.exe", why));
  EXPECT_EQ(why, "its folder is not private to this user");
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  EXPECT_TRUE(held.Open(dir + "/target.exe", why)) << why;
}

// The native test installer, told to hang, stands for an installer that never ends.
TEST(InstallerRun, ATimeOutOfZeroGivesTwoWaitsAndLeavesTheInstallerRunning) {
  const std::string dir = testutil::MakeTempDir("wait");
  const std::string installer = dir + "/setup";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), installer));
  winprogs::MakeHang(installer);
  int error = 0;
  auto child = StartInstaller({installer, "/VERYSILENT", "/DIR=" + dir + "/app/"}, error);
  ASSERT_TRUE(child) << error;
  // Starting at 99 shows that WaitForInstaller sets the counter rather than adding to it.
  unsigned counter = 99;
  EXPECT_FALSE(WaitForInstaller(*child, 0, counter));
  EXPECT_EQ(counter, 1u) << "two one-second waits: counter 0, then 1 > 0";
  // Signal 0 only probes that the process still exists.
  EXPECT_EQ(kill(child->Pid(), 0), 0) << "the installer is not stopped at the time-out";
  // The test stops and reaps the hung installer itself so no process outlives it.
  kill(child->Pid(), SIGKILL);
  EXPECT_TRUE(child->WaitFor(60000));

  // An installer that ends is waited for only as long as it runs.
  auto quick = StartInstaller({installer + "-quick"}, error);
  EXPECT_FALSE(quick) << "a program that does not exist is never waited for";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), installer + "2"));
  auto done = StartInstaller({installer + "2", "/VERYSILENT", "/DIR=" + dir + "/app/"}, error);
  ASSERT_TRUE(done);
  // An installer that ends within the 240 limit makes the wait return true, and its exit status is
  // 0.
  EXPECT_TRUE(WaitForInstaller(*done, 240, counter));
  EXPECT_TRUE(WIFEXITED(done->Status()));
  EXPECT_EQ(WEXITSTATUS(done->Status()), 0);
}

}  // namespace
