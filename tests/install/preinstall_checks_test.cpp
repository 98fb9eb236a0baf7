// The disk-space rules and the choice of the roomiest filesystem, on filesystems chosen
// by the tests and once on the machine's own mounts.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChosenFilesystems.h"
#include "TestUtil.h"
#include "install/PreInstallChecks.h"
#include "platform/Filesystems.h"
#include "platform/Paths.h"
#include "report/SingleUserLog.h"

using install::EnoughFreeSpace;
using install::IsPendingRenameTarget;
using install::ReplaceDriveWithRoomiest;

namespace {

using platform::Filesystem;

constexpr uint64_t kSize = 100 * 1000 * 1000;

Filesystem Disk(const std::string& mountPoint, uint64_t device, uint64_t freeBytes, bool usb = false) {
  return ChosenFilesystems::Disk(mountPoint, device, freeBytes, usb);
}

std::vector<std::string> EventsSince(size_t start) {
  std::vector<std::string> out;
  auto q = report::CSingleUserLog::Instance()->Ga4Queue();
  for (size_t i = start; i < q.size(); ++i) out.push_back(q[i].action + "/" + q[i].label);
  return out;
}

struct SpaceCase {
  const char* name;
  std::vector<Filesystem> disks;
  int64_t size;
  int result;
  uint64_t freeOut;  // when the result is not 1
};

TEST(EnoughFreeSpace, RulesOnChosenFilesystems) {
  testutil::LogCapture log;
  const uint64_t huge = 1000 * kSize;
  const Filesystem unknown = [] {
    Filesystem fs = Disk("/data", 9, 0);
    fs.freeKnown = false;
    return fs;
  }();
  // The download goes to /tmp/work, the product to /data/Vexlor.
  const std::vector<SpaceCase> cases = {
      {"size not known", {Disk("/", 1, 0)}, 0, 1, 0},
      {"temporary: equal is not enough", {Disk("/tmp", 1, kSize), Disk("/data", 2, huge)}, kSize, -1, kSize},
      {"temporary: one byte more", {Disk("/tmp", 1, kSize + 1), Disk("/data", 2, huge)}, kSize, 1, 0},
      {"same filesystem: three times is not enough", {Disk("/", 1, 3 * kSize)}, kSize, -2, 3 * kSize},
      {"same filesystem: three times and a byte", {Disk("/", 1, 3 * kSize + 1)}, kSize, 1, 0},
      {"same device, two mounts", {Disk("/tmp", 1, 3 * kSize), Disk("/data", 1, 3 * kSize)}, kSize, -2, 3 * kSize},
      {"apart: twice is not enough", {Disk("/tmp", 1, huge), Disk("/data", 2, 2 * kSize)}, kSize, -2, 2 * kSize},
      {"apart: twice and a byte", {Disk("/tmp", 1, huge), Disk("/data", 2, 2 * kSize + 1)}, kSize, 1, 0},
      {"unreadable free space counts as room", {Disk("/tmp", 1, huge), unknown}, kSize, 1, 0},
      // A size no disk holds three times over never wraps round into "enough".
      {"absurd size", {Disk("/", 1, UINT64_MAX)}, INT64_MAX, -2, UINT64_MAX},
  };
  for (const SpaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChosenFilesystems disks(c.disks);
    const size_t start = report::CSingleUserLog::Instance()->Ga4Queue().size();
    uint64_t freeOut = 0;
    EXPECT_EQ(EnoughFreeSpace(c.size, "/tmp/work/", "/data/Vexlor/Vexlor Screen Recorder", freeOut), c.result);
    EXPECT_EQ(freeOut, c.freeOut);
    // Only the temporary folder's refusal reports itself; the window reports the other.
    if (c.result == -1)
      EXPECT_EQ(EventsSince(start), (std::vector<std::string>{"FlowError/DL008",
                                                              "NoEnoughSpace/download_" + std::to_string(c.freeOut)}));
    else
      EXPECT_TRUE(EventsSince(start).empty());
  }
  EXPECT_TRUE(log.Has(" PC space not enough1: " + std::to_string(kSize) + "<=" + std::to_string(kSize)));
  EXPECT_TRUE(log.Has(" PC space not enough2: " + std::to_string(2 * kSize) + "<=" + std::to_string(2 * kSize)));
}

struct MoveCase {
  const char* name;
  std::vector<Filesystem> disks;
  std::string path, moved;
};

// The mounts are real folders of the test (the root filesystem aside), so that whether
// the moved folder can be made is the machine's answer.
TEST(ReplaceDriveWithRoomiest, TheRoomiestWritableDiskNotOnUsbKeepsThePathBelowItsMount) {
  const std::string t = testutil::MakeTempDir("mounts");
  for (const char* d : {"/data", "/srv", "/ro", "/run-big", "/lost", "/stick", "/blocked"})
    platform::CreateDirectories(t + d);
  // A file where the moved folder's parent would be: no one can make the folder there.
  testutil::WriteAll(t + "/blocked/opt", "a file");
  Filesystem readOnly = Disk(t + "/ro", 5, 900 * kSize);
  readOnly.writable = false;
  Filesystem memory = Disk(t + "/run-big", 6, 900 * kSize);
  memory.blockDevice = false;
  Filesystem unreadable = Disk(t + "/lost", 7, 900 * kSize);
  unreadable.freeKnown = false;
  // The root filesystem takes a folder at its top only from a user who may write there.
  const std::string toRoot = access("/", W_OK | X_OK) == 0 ? "/apps/Vexlor" : t + "/data/apps/Vexlor";
  const std::vector<MoveCase> cases = {
      {"another disk is roomier",
       {Disk("/", 1, kSize), Disk(t + "/data", 2, 5 * kSize), Disk(t + "/srv", 3, 4 * kSize)},
       "/opt/Vexlor", t + "/data/opt/Vexlor"},
      {"from a mounted disk to the root filesystem",
       {Disk("/", 1, 9 * kSize), Disk(t + "/data", 2, kSize)}, t + "/data/apps/Vexlor", toRoot},
      {"the roomiest disk has no folder this user can make: the path stays",
       {Disk("/", 1, kSize), Disk(t + "/blocked", 2, 9 * kSize)}, "/opt/Vexlor", "/opt/Vexlor"},
      {"a USB disk, a read-only one, a memory filesystem and an unreadable one are passed over",
       {Disk("/", 1, kSize), Disk(t + "/data", 2, 2 * kSize), Disk(t + "/stick", 3, 900 * kSize, true), readOnly,
        memory, unreadable},
       "/opt/Vexlor", t + "/data/opt/Vexlor"},
      {"the path's own disk is the roomiest", {Disk("/", 1, 9 * kSize), Disk(t + "/data", 2, kSize)},
       "/opt/Vexlor", "/opt/Vexlor"},
      {"a single disk keeps the path", {Disk("/", 1, kSize)}, "/home/u/Vexlor", "/home/u/Vexlor"},
      {"no candidate has free space", {Disk("/", 1, 0), Disk(t + "/data", 2, 0)}, "/opt/Vexlor", "/opt/Vexlor"},
      {"a relative path is no path of a filesystem", {Disk("/", 1, 0), Disk(t + "/data", 2, 9)}, "opt/Vexlor",
       "opt/Vexlor"},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChosenFilesystems disks(c.disks);
    EXPECT_EQ(ReplaceDriveWithRoomiest(c.path), c.moved);
  }
}

TEST(MountPrefix, WholeComponentsAndTheLaterOfEqualMounts) {
  std::vector<Filesystem> mounts = {Disk("/", 1, 0), Disk("/data", 2, 0), Disk("/data", 3, 0),
                                    Disk("/data/inner", 4, 0)};
  struct Case {
    std::string path;
    uint64_t device;
    std::string below;
  };
  for (const Case& c : std::vector<Case>{{"/database/x", 1, "/database/x"},
                                         {"/data", 3, ""},
                                         {"/data/x", 3, "/x"},
                                         {"/data/inner/y/z", 4, "/y/z"},
                                         {"/", 1, "/"}}) {
    SCOPED_TRACE(c.path);
    Filesystem fs;
    std::string below;
    ASSERT_TRUE(platform::LongestMountPrefix(mounts, c.path, fs, below));
    EXPECT_EQ(fs.device, c.device);
    EXPECT_EQ(below, c.below);
  }
}

// The machine's own filesystems: a folder that does not exist yet belongs to the
// filesystem of its nearest existing folder, whose free space statvfs tells.
TEST(MachineFilesystems, TheRealMountsAnswerTheSpaceRules) {
  const std::string dir = testutil::MakeTempDir("space");
  const std::string missing = dir + "/not/yet/made";
  Filesystem fs;
  std::string below;
  ASSERT_TRUE(platform::MachineFilesystems().Holding(missing, fs, below));
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(fs.device, static_cast<uint64_t>(st.st_dev));
  ASSERT_TRUE(fs.freeKnown);
  EXPECT_GT(fs.freeBytes, 0u);
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  EXPECT_EQ((fs.mountPoint == "/" ? std::string() : fs.mountPoint) + below, std::string(real) + "/not/yet/made");

  // Every mounted disk filesystem is read with its device and free space.
  const std::vector<Filesystem> mounted = platform::MachineFilesystems().Mounted();
  ASSERT_FALSE(mounted.empty());
  for (const Filesystem& m : mounted) {
    if (m.blockDevice && m.freeKnown) {
      EXPECT_NE(m.device, 0u) << m.mountPoint;
    }
  }

  // A small package fits; one larger than the free space does not, on the temporary
  // folder's filesystem, which reports what it had.
  testutil::LogCapture log;
  uint64_t freeOut = 0;
  EXPECT_EQ(EnoughFreeSpace(1, dir + "/", missing, freeOut), 1);
  EXPECT_EQ(EnoughFreeSpace(INT64_MAX, dir + "/", missing, freeOut), -1);
  EXPECT_GT(freeOut, 0u);
  // The moved path keeps its part below the old mount point.
  const std::string moved = ReplaceDriveWithRoomiest(missing);
  EXPECT_EQ(moved.substr(moved.size() - std::string("/not/yet/made").size()), "/not/yet/made");
}

TEST(PendingRename, NoDirectoryIsEverTheTargetOfAPendingRename) {
  EXPECT_FALSE(IsPendingRenameTarget("/opt/Vexlor"));
}

}  // namespace
