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
#include "system/WindowsStarter.h"
#include "weblog/IWebLog.h"
#include "winprogs/TestPrograms.h"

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

// The starter the program's package carries is the one an installer under wine gets: in
// the attempt's private folder, as packed. A changed one is not used, and the one beside
// the program is not taken in its place.
TEST(RuntimeFiles, TheCarriedStarterIsBroughtOutBesideTheInstaller) {
  if (winprogs::Starter64().empty()) GTEST_SKIP() << "x86_64-w64-mingw32-gcc was not found when the build was configured";
  const std::string starter = testutil::ReadAll(winprogs::Starter64());
  testutil::ScopedBuiltPackage restore;
  const std::string app = testutil::MakeTempDir("app");
  testutil::ScopedProgramPath program(app + "/vexlor_installer");
  testutil::WriteAll(app + "/vxwinstart64.exe", starter);  // one beside the program too
  for (bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed after packing" : "as packed");
    package::PackageEntries entries;
    ASSERT_TRUE(package::ReadAllEntries(testutil::SkinZipBytes(), entries));
    ASSERT_TRUE(package::CarryRuntimeFile(entries, winprogs::Starter64()));
    if (changed) entries[package::RuntimeEntry("vxwinstart64.exe")][200] ^= 1;
    std::string zip;
    ASSERT_TRUE(package::BuildZip(entries, zip) && package::SkinPackage::Process().Open(zip));
    const std::string work = testutil::MakeTempDir("work");
    ASSERT_EQ(chmod(work.c_str(), 0700), 0);
    testutil::LogCapture log;
    const std::string found = FuntionImpl::StarterFor(FuntionImpl::PeMachine::Amd64, work);
    if (changed) {
      EXPECT_EQ(found, "");
      EXPECT_TRUE(log.Has(" The carried starter vxwinstart64.exe is refused: runtime/vxwinstart64.exe does not "
                          "match the SHA-256 recorded at packing"))
          << log.Text();
    } else {
      EXPECT_EQ(found, work + "/vxwinstart64.exe");
      EXPECT_TRUE(testutil::ReadAll(found) == starter);
    }
  }
}

}  // namespace
