// The work folder's and the package's names, and what the package record file of an
// earlier run decides about the files that run left.
#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "install/PackageFiles.h"
#include "platform/Paths.h"

using install::KeepOrDropPreviousDownload;
using install::LocalPackageNameFor;
using install::PackageRecord;
using install::ReadPackageRecord;
using install::WorkFolderNameFor;

namespace {

// Worked: "recorder.v2.apk" with version "3.1" gives the folder "recorder", the text before the
// first dot, and the package "recorder.v2_3.1.apk", with the version inserted before the last dot.
// Where the address has no path segment after a "/" holding a dot, the folder falls back to the
// product name. Each "/" in the version becomes "_".
TEST(PackageFiles, NamesFromTheExtraAddress) {
  struct Case {
    const char* label;
    const char* version;
    const char* folder;
    const char* package;
  } cases[] = {
      {"https://www.vexlor.com/downloads/extra/VexlorScreenRecorder_setup.exe", "1.0.0.0",
       "VexlorScreenRecorder_setup", "VexlorScreenRecorder_setup_1.0.0.0.exe"},
      {"https://www.vexlor.com/d/recorder.v2.apk", "3.1", "recorder", "recorder.v2_3.1.apk"},
      {"https://www.vexlor.com/download", "1.0", "Vexlor Screen Recorder", "download_1.0.apk"},
      {"", "2.0", "Vexlor Screen Recorder", "_2.0.exe"},
      {"setup.exe", "1.0", "Vexlor Screen Recorder", "setup_1.0.exe"},
      // A version from the service cannot lead the package out of its folder.
      {"https://x/y/setup.exe", "1/../../x", "setup", "setup_1_.._.._x.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WorkFolderNameFor(c.label, "Vexlor Screen Recorder"), c.folder) << c.label;
    EXPECT_EQ(LocalPackageNameFor(c.label, c.version), c.package) << c.label;
  }
}

// The package and its ".xml" are kept or deleted together. They stay when the record's version
// equals the configured one and its lower-cased digest equals md5 or md5Extra; the configured
// digests are compared as given. With no record file both stay.
TEST(PackageFiles, TheRecordDecidesWhetherAnEarlierDownloadStays) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    const char* record;  // null: no record file
    const char* version;
    std::string md5, md5Extra;
    bool kept;
  } cases[] = {
      {"same version and digest", "1.0.0.0###0123456789abcdef0123456789abcdef", "1.0.0.0", md5, "", true},
      {"the extra digest matches", "1.0.0.0###ffffffffffffffffffffffffffffffff", "1.0.0.0", md5,
       "ffffffffffffffffffffffffffffffff", true},
      {"an upper-case recorded digest is lower-cased", "1.0.0.0###0123456789ABCDEF0123456789ABCDEF",
       "1.0.0.0", md5, "", true},
      {"an upper-case configured digest never matches", "1.0.0.0###0123456789abcdef0123456789abcdef",
       "1.0.0.0", "0123456789ABCDEF0123456789ABCDEF", "", false},
      {"another version", "0.9.0.0###0123456789abcdef0123456789abcdef", "1.0.0.0", md5, "", false},
      {"no ###: both parts empty", "1.0.0.0 0123456789abcdef0123456789abcdef", "1.0.0.0", md5, "", false},
      {"no ###, empty version and digest configured", "garbage", "", "", "", true},
      {"only the first line counts", "1.0.0.0###0123456789abcdef0123456789abcdef\nrest", "1.0.0.0", md5,
       "", true},
      {"no record: nothing is deleted", nullptr, "1.0.0.0", md5, "", true},
  };
  // Each case gets a fresh folder, and the ".db" record is written only when the case has one.
  for (const auto& c : cases) {
    const std::string dir = testutil::MakeTempDir("record");
    const std::string package = dir + "/setup_1.0.0.0.exe";
    testutil::WriteAll(package, "package bytes");
    testutil::WriteAll(package + ".xml", "<tasks/>");
    if (c.record) testutil::WriteAll(package + ".db", c.record);

    KeepOrDropPreviousDownload(package, c.version, c.md5, c.md5Extra);
    EXPECT_EQ(platform::FileExists(package), c.kept) << c.what;
    EXPECT_EQ(platform::FileExists(package + ".xml"), c.kept) << c.what;
    // The record file is gone afterwards in every case, whether the other files were kept or not.
    EXPECT_FALSE(platform::FileExists(package + ".db")) << c.what;
  }
}

// Worked: 250 "v"s plus "###" take 253 characters, leaving 6 of the 259 for the digest, so
// "012345" is kept.
TEST(PackageFiles, ARecordLineIsReadUpTo259Characters) {
  const std::string dir = testutil::MakeTempDir("record");
  const std::string path = dir + "/p.db";
  // The digest is cut after 259 characters of the line.
  const std::string version(250, 'v');
  testutil::WriteAll(path, version + "###0123456789abcdef");
  PackageRecord record;
  ASSERT_TRUE(ReadPackageRecord(path, record));
  EXPECT_EQ(record.version, version);
  EXPECT_EQ(record.digest, "012345");
  // A missing record file makes ReadPackageRecord return false.
  EXPECT_FALSE(ReadPackageRecord(dir + "/missing.db", record));
}

}  // namespace
