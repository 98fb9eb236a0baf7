// The program's reports and the reporting library's name the operating system alike:
// both read os-release through one reading, quotes and escapes included.
#include <gtest/gtest.h>

#include <string>

#include "system/SystemInfo.h"
#include "weblog/MachineFacts.h"

namespace {

TEST(OsName, TheProgramAndTheLibraryNameTheSystemAlike) {
  struct Case {
    const char* osRelease;
    const char* name;
  } cases[] = {
      {"PRETTY_NAME=\"Acme \\\"Blue\\\" 12\"\n", "Acme \"Blue\" 12"},
      {"NAME=\"Acme\"\nPRETTY_NAME=\"Acme \\\\ \\$HOME \\`x\\`\"\n", "Acme \\ $HOME `x`"},
      {"PRETTY_NAME='Acme \\\"single\\\"'\n", "Acme \\\"single\\\""},
      {"NAME=Plain\n", "Plain"},
      {"", "Linux"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.osRelease);
    EXPECT_EQ(FuntionImpl::OsNameFromOsRelease(c.osRelease), c.name);
    EXPECT_EQ(weblog::machine::OsVersionTextFrom(c.osRelease, "x86_64"), std::string(c.name) + " x64");
  }
  // This machine's own file, as each report reads it.
  float version = 0;
  const std::string program = FuntionImpl::GetOsNameAndVersion(version);
  const std::string library = weblog::machine::OsVersionText();
  EXPECT_EQ(library.substr(0, library.rfind(' ')), program);
}

}  // namespace
