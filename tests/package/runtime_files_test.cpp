// The runtime files a program carries in its package are used only as the packer recorded
// them, and only from where no other user can change them: a private folder of this user,
// or a sealed in-memory file. The reporting library, taken from memory, is the one that
// runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "TestUtil.h"
#include "package/PackageWriter.h"
#include "package/RuntimeFiles.h"
#include "package/SkinPackage.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "report/WebLogLibrary.h"
#include "weblog/IWebLog.h"

namespace {

using package::RuntimeFile;

const char kLibrary[] = "libvxweblog.so";

// A package carrying the built reporting library, changed by `change` after packing.
bool PackageWith(package::SkinPackage& out, const std::function<void(package::PackageEntries&)>& change) {
  package::PackageEntries entries;
  entries["configure/configure.xml"] = "<Window/>";
  if (!package::CarryRuntimeFile(entries, VX_WEBLOG_LIBRARY)) return false;
  if (change) change(entries);
  std::string zip;
  return package::BuildZip(entries, zip) && out.Open(zip);
}

TEST(RuntimeFiles, UsedOnlyAsRecordedAtPackingAndFromPrivatePlaces) {
  const std::string bytes = testutil::ReadAll(VX_WEBLOG_LIBRARY);
  ASSERT_FALSE(bytes.empty());
  struct Case {
    const char* what;
    std::function<void(package::PackageEntries&)> change;
    mode_t folderMode;
    RuntimeFile toFolder, toMemory;
    const char* why;  // part of what a refusal says
  } cases[] = {
      {"as packed", nullptr, 0700, RuntimeFile::Checked, RuntimeFile::Checked, ""},
      {"changed after packing",
       [](package::PackageEntries& e) { e[package::RuntimeEntry(kLibrary)][100] ^= 1; }, 0700,
       RuntimeFile::Refused, RuntimeFile::Refused,
       "runtime/libvxweblog.so does not match the SHA-256 recorded at packing (recorded "},
      {"no record", [](package::PackageEntries& e) { e[package::kRuntimeSums] = ""; }, 0700,
       RuntimeFile::Refused, RuntimeFile::Refused, "runtime/libvxweblog.so has no SHA-256 recorded at packing"},
      {"not carried",
       [](package::PackageEntries& e) { e.erase(package::RuntimeEntry(kLibrary)); }, 0700,
       RuntimeFile::Absent, RuntimeFile::Absent, ""},
      {"a folder others may write to", nullptr, 0777, RuntimeFile::Refused, RuntimeFile::Checked,
       "is not a folder private to this user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    package::SkinPackage pkg;
    ASSERT_TRUE(PackageWith(pkg, c.change));
    const std::string folder = testutil::MakeTempDir("runtime");
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

    std::string path, why;
    EXPECT_EQ(package::BringOutToFolder(pkg, kLibrary, folder, path, why), c.toFolder);
    if (c.toFolder == RuntimeFile::Checked) {
      EXPECT_EQ(path, folder + "/" + kLibrary);
      EXPECT_TRUE(testutil::ReadAll(path) == bytes);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      EXPECT_TRUE(path.empty());
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_FALSE(platform::FileExists(folder + "/" + kLibrary));
    }

    platform::UniqueFd memory;
    why.clear();
    EXPECT_EQ(package::BringIntoMemory(pkg, kLibrary, memory, why), c.toMemory);
    EXPECT_EQ(static_cast<bool>(memory), c.toMemory == RuntimeFile::Checked);
    if (c.toMemory == RuntimeFile::Refused) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    if (memory) {
      EXPECT_TRUE(testutil::ReadAll("/proc/self/fd/" + std::to_string(memory.get())) == bytes);
      // Sealed: no one changes it after its check.
      EXPECT_EQ(write(memory.get(), "x", 1), -1);
    }
  }
}

// The library the package carries is loaded from memory and makes working objects; a
// changed one is refused, and the copy this test program links is not taken instead.
TEST(RuntimeFiles, TheReportingLibraryRunsFromMemoryOrNotAtAll) {
  package::SkinPackage carried;
  ASSERT_TRUE(PackageWith(carried, nullptr));
  std::string why;
  const report::WebLogEntryPoints points = report::LoadWebLogLibrary(carried, why);
  ASSERT_TRUE(points.Loaded()) << why;
  EXPECT_NE(testutil::ReadAll("/proc/self/maps").find("/memfd:libvxweblog.so"), std::string::npos);
  IWebLog* object = points.create();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->SetSetting("Location", "https://example.invalid/"), 0);
  EXPECT_EQ(object->SetSetting("NoSuchSetting", "x"), -1);
  points.destroy(object);

  package::SkinPackage changed;
  ASSERT_TRUE(PackageWith(changed, [](package::PackageEntries& e) { e[package::RuntimeEntry(kLibrary)][100] ^= 1; }));
  why.clear();
  EXPECT_FALSE(report::LoadWebLogLibrary(changed, why).Loaded());
  EXPECT_NE(why.find("the carried reporting library is refused: runtime/libvxweblog.so does not match"),
            std::string::npos)
      << why;
}

}  // namespace
