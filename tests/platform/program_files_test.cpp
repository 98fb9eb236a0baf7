// The folder programs are installed into: the shared folder when this user may write
// there, else the user's own ~/.local/opt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"
#include "platform/Paths.h"

namespace {

enum class Shared { WritableFolder, ReadOnlyFolder, Missing, PlainFile };

struct Case {
  const char* what;
  Shared shared;
  bool takesShared;
};

TEST(ProgramFilesFolder, SharedFolderOnlyWhenThisUserMayWriteThere) {
  const Case cases[] = {
      {"writable folder", Shared::WritableFolder, true},
      {"read-only folder", Shared::ReadOnlyFolder, false},
      {"no such folder", Shared::Missing, false},
      {"a file of that name", Shared::PlainFile, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // root writes into any folder whatever its mode, so for root a read-only folder is
    // writable: that row only says something for other users.
    if (c.shared == Shared::ReadOnlyFolder && geteuid() == 0) continue;
    std::string root = testutil::MakeTempDir("progfiles");
    std::string shared = root + "/opt", home = root + "/home";
    switch (c.shared) {
      case Shared::WritableFolder: ASSERT_EQ(mkdir(shared.c_str(), 0755), 0); break;
      case Shared::ReadOnlyFolder: ASSERT_EQ(mkdir(shared.c_str(), 0555), 0); break;
      case Shared::Missing: break;
      case Shared::PlainFile: ASSERT_TRUE(platform::WriteFileAtomic(shared, "x")); break;
    }
    EXPECT_EQ(platform::ProgramFilesFolderFor(shared, home), c.takesShared ? shared : home + "/.local/opt");
  }
}

}  // namespace
