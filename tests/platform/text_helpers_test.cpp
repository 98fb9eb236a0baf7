// The shared text helpers that replaced the copies in the settings reader, the markup,
// the launch, the installer's checks, the shell and the reporting library.
#include <gtest/gtest.h>

#include <string>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

TEST(TextHelpers, TrimTakesTheWhiteSpaceAtBothEnds) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {{"  a b \t\r\n", "a b"}, {"\v\fx\f", "x"}, {" \t ", ""}, {"", ""}, {"a", "a"}};
  for (const Case& c : cases) EXPECT_EQ(platform::Trim(c.text), c.trimmed) << c.text;
}

TEST(TextHelpers, TheFolderOfAPathHasNoSeparatorAtItsEnd) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"/opt/Vexlor/setup.exe", "/opt/Vexlor"}, {"/setup.exe", "/"}, {"setup.exe", "."},
               {"dir/", "dir"}, {"a/b/c", "a/b"}};
  for (const Case& c : cases) EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
}

}  // namespace
