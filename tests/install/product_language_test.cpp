// The product's language in the registry store, by downloader id, and what is written
// in the runner's prefix (the product under wine reading it: install_flow_test).
#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"
#include "install/ProductLanguage.h"
#include "platform/Registry.h"
#include "system/SystemInfo.h"

using install::ProductLanguageFor;
using install::ProductLanguageValue;
using install::ProductUninstallKey;
using install::WriteProductLanguage;
using install::WriteProductLanguageInRunner;

namespace {

using platform::Hive;
using platform::Registry;

// Yields the stored string, or the marker "<missing>" when GetString fails, so a value that was
// never written fails the comparison with readable text instead of an empty string.
std::string Read(Hive hive, const std::string& key, const std::string& name) {
  std::string out;
  return Registry::GetString(hive, key, name, out) ? out : std::string("<missing>");
}

// Where the product's language lands for a downloader and a language index.
struct LanguageCase {
  int downloaderId, index;
  Hive hive;
  std::string key, name, value;
};

TEST(ProductLanguage, ThreeHomesByDownloaderId) {
  testutil::ScopedRegistry registry;
  const std::string product = "Vexlor Screen Recorder";
  // The expected uninstall key takes the Wow6432Node form when this process runs under WOW64 or
  // the local-machine hive already holds that node, and the plain form otherwise; with the last
  // argument false no key is made at all, as the last test shows.
  const std::string uninstall =
      ProductUninstallKey(product, FuntionImpl::IsWow64() ||
                                       Registry::KeyExists(Hive::LocalMachine,
                                                           "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
                          true);
  // Downloader 104 stores a language name, 113 to 115 a locale code under another current-user
  // key, and 120 and 168 a short code in the local-machine uninstall key, so one index maps
  // differently per home: index 7 is "pt_BR" for 114 but "pt" for 168, and index 1 is "English"
  // for 104 but "ja" for 120.
  const LanguageCase cases[] = {
      {104, 2, Hive::CurrentUser, "Software\\Pellucasta\\Kelvrano", "kCurrentLanguage", "Chinese"},
      {104, 1, Hive::CurrentUser, "Software\\Pellucasta\\Kelvrano", "kCurrentLanguage", "English"},
      {114, 7, Hive::CurrentUser, "Software\\Quorvelane\\Drovix", "Lang", "pt_BR"},
      {113, 10, Hive::CurrentUser, "Software\\Quorvelane\\Drovix", "Lang", "zh_TW"},
      {115, 11, Hive::CurrentUser, "Software\\Quorvelane\\Drovix", "Lang", "en_US"},
      {168, 7, Hive::LocalMachine, uninstall, "Inno Setup: Language", "pt"},
      // Index 1 is "ja" here whatever the downloader.
      {120, 1, Hive::LocalMachine, uninstall, "Inno Setup: Language", "ja"},
      {168, 19, Hive::LocalMachine, uninstall, "Inno Setup: Language", "cz"},
  };
  // Each case writes and then reads back through the registry, so hive, key, value name and text
  // are checked together rather than only the computed target.
  for (const auto& c : cases) {
    EXPECT_TRUE(WriteProductLanguage(c.downloaderId, c.index, product)) << c.downloaderId;
    EXPECT_EQ(Read(c.hive, c.key, c.name), c.value) << c.downloaderId << " " << c.index;
  }
}

TEST(ProductLanguage, TheRunnersValueNamesTheKeyAsThe32BitViewDoes) {
  // ProductLanguageFor only computes the target. For 168 the key is the plain Uninstall path with
  // no Wow6432Node part, the name the 32-bit view uses, and the product "P" becomes "{P}_is1".
  const LanguageCase cases[] = {
      {104, 2, Hive::CurrentUser, "Software\\Pellucasta\\Kelvrano", "kCurrentLanguage", "Chinese"},
      {114, 7, Hive::CurrentUser, "Software\\Quorvelane\\Drovix", "Lang", "pt_BR"},
      {168, 4, Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{P}_is1",
       "Inno Setup: Language", "de"},
  };
  for (const auto& c : cases) {
    const ProductLanguageValue v = ProductLanguageFor(c.downloaderId, c.index, "P");
    EXPECT_EQ(v.hive, c.hive) << c.downloaderId;
    EXPECT_EQ(v.key, c.key) << c.downloaderId;
    EXPECT_EQ(v.name, c.name) << c.downloaderId;
    EXPECT_EQ(v.value, c.value) << c.downloaderId;
  }
}

TEST(ProductLanguage, ARunnerThatCannotWriteIsLogged) {
  testutil::LogCapture log;
  // /bin/false as the runner exits with status 1, so the write fails, and the log line carries the
  // key, name=value (index 4 gives "de" for 168) and that status.
  EXPECT_FALSE(WriteProductLanguageInRunner("/bin/false", 168, 4, "P"));
  EXPECT_TRUE(log.Has(" The product language was not written in the runner's registry "
                      "(SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{P}_is1, "
                      "Inno Setup: Language=de): it ended with 1"))
      << log.Text();
}

TEST(ProductLanguage, TheUninstallKeyOfTheView) {
  // The second argument picks the Wow6432Node form; with the third argument false the key is
  // empty.
  EXPECT_EQ(ProductUninstallKey("P", true, true),
            "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{P}_is1");
  EXPECT_EQ(ProductUninstallKey("P", false, true),
            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{P}_is1");
  EXPECT_EQ(ProductUninstallKey("P", false, false), "");
}

}  // namespace
