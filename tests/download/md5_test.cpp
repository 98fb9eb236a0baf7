// The MD5 check of a downloaded file and its package record file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "download/DownLoadImpl.h"
#include "TestUtil.h"

using download::CDownLoadImpl;

namespace {

TEST(CheckMd5, ComparesExactlyAndAlwaysWritesTheRecord) {
  std::string dir = testutil::MakeTempDir("md5");
  std::string file = dir + "/setup.exe";
  testutil::WriteAll(file, "abc");
  const std::string digest = "900150983cd24fb0d6963f7d28e17f72";  // RFC 1321 test suite
  struct Case {
    const char* expected;
    const char* extra;
    bool result;
  } cases[] = {
      {"900150983cd24fb0d6963f7d28e17f72", "", true},
      {"", "900150983cd24fb0d6963f7d28e17f72", true},
      {"900150983CD24FB0D6963F7D28E17F72", "", false},  // letter case counts
      {"", "", false},
      {"00000000000000000000000000000000", "x", false},
  };
  for (const Case& c : cases) {
    std::remove((file + ".db").c_str());
    EXPECT_EQ(CDownLoadImpl::checkMD5(file, c.expected, c.extra, "2.1.0.5"), c.result) << c.expected;
    EXPECT_EQ(testutil::ReadAll(file + ".db"), "2.1.0.5###" + digest);
  }
}

TEST(CheckMd5, AReadErrorIsAMismatchAndAnUnwritableRecordIsLogged) {
  std::string dir = testutil::MakeTempDir("md5");
  testutil::LogCapture log;
  // A folder opens like a file but gives a read error: no digest of what was read.
  const std::string unreadable = dir + "/setup.exe";
  ASSERT_EQ(mkdir(unreadable.c_str(), 0700), 0);
  EXPECT_EQ(CDownLoadImpl::FileMd5(unreadable), "");
  for (const char* expected : {"", "d41d8cd98f00b204e9800998ecf8427e"})
    EXPECT_FALSE(CDownLoadImpl::checkMD5(unreadable, expected, expected, "2.1.0.5")) << expected;
  EXPECT_TRUE(log.Has(" MD5 read file error code = 21 "));
  EXPECT_EQ(access((unreadable + ".db").c_str(), F_OK), -1);  // no record of a digest never made

  // The record cannot be written: the comparison still decides, and the failure is logged.
  const std::string file = dir + "/b.exe";
  testutil::WriteAll(file, "abc");
  ASSERT_EQ(mkdir((file + ".db").c_str(), 0700), 0);
  EXPECT_TRUE(CDownLoadImpl::checkMD5(file, "900150983cd24fb0d6963f7d28e17f72", "", "2.1.0.5"));
  EXPECT_TRUE(log.Has(" write package record error code = 21 "));
}

TEST(CheckMd5, DigestOfLargeAndMissingFiles) {
  std::string dir = testutil::MakeTempDir("md5");
  // Crosses the 1 MiB read size: one million 'a' is the classic test vector.
  testutil::WriteAll(dir + "/big", std::string(1000000, 'a'));
  EXPECT_EQ(CDownLoadImpl::FileMd5(dir + "/big"), "7707d6ae4e027c70eea2a935c2296f21");
  std::string twoBlocks(3 * 1048576 + 17, '\0');
  for (size_t i = 0; i < twoBlocks.size(); ++i) twoBlocks[i] = static_cast<char>(i * 31);
  testutil::WriteAll(dir + "/blocks", twoBlocks);
  // An independent implementation agrees across several 1 MiB reads and a short tail.
  const std::string expected = testutil::CommandOutput("md5sum " + dir + "/blocks").substr(0, 32);
  ASSERT_EQ(expected.size(), 32u);
  EXPECT_EQ(CDownLoadImpl::FileMd5(dir + "/blocks"), expected);
  EXPECT_EQ(CDownLoadImpl::FileMd5(dir + "/missing"), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
