// The settings readers: INI text and the settings file beside the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestUtil.h"
#include "platform/FuntionImpl.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

using testutil::MakeTempDir;

namespace {

// Section and key names match without case, and spaces around '=' are ignored. GetInt takes the
// leading number, so "12abc" gives 12 and "-7" gives -7. An absent key gives the default, and the
// same key in another section is kept apart.
TEST(IniFile, ReadsLikeGetPrivateProfile) {
  auto ini = platform::IniFile::FromText(
      "; comment\n[Settings]\nAutoRun = 1\nCount=12abc\nNeg=-7\n[other]\nAutoRun=0\n");
  EXPECT_EQ(ini.GetInt("settings", "autorun", 0), 1);
  EXPECT_EQ(ini.GetInt("Settings", "Count", 0), 12);
  EXPECT_EQ(ini.GetInt("Settings", "Neg", 0), -7);
  EXPECT_EQ(ini.GetInt("Settings", "Missing", 5), 5);
  EXPECT_EQ(ini.GetInt("Other", "AutoRun", 9), 0);
}

TEST(SettingsFile, PresenceAndAutoRun) {
  std::string dir = MakeTempDir();
  // Makes the settings file be looked up in dir, beside this program path.
  testutil::ScopedProgramPath program(dir + "/vexlor_installer");
  struct Case {
    const char* content;  // nullptr: no file
    bool has, autoRun;
  } cases[] = {
      {nullptr, false, false},
      {"", true, false},
      {"[Settings]\nAutoRun=1\n", true, true},
      {"[Settings]\nAutoRun=2\n", true, false},
      {"[Other]\nAutoRun=1\n", true, false},
  };
  for (const Case& c : cases) {
    // Clears the previous row's file. The result is ignored, since on the first row no file exists
    // yet.
    std::remove((dir + "/qv_downloader.cfg").c_str());
    if (c.content) {
      ASSERT_TRUE(platform::WriteFileAtomic(dir + "/qv_downloader.cfg", c.content));
    }
    // An empty file still counts as present. AutoRun is true only for AutoRun=1 under [Settings].
    EXPECT_EQ(FuntionImpl::HasDownloaderCfg(), c.has) << (c.content ? c.content : "(none)");
    EXPECT_EQ(FuntionImpl::IsAutoRun(), c.autoRun) << (c.content ? c.content : "(none)");
  }
}

}  // namespace
