// The program file does not link the reporting library: none of the library's own units
// (its HTTP client, its machine facts) is in the program, nor does the dynamic loader
// need the library to start it. The program loads the library itself and calls it
// through its two C entry points (report/WebLogLibrary.h).
#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"

namespace {

TEST(ProgramLink, TheLibraryIsNeitherLinkedInNorNeededToStart) {
  const std::string program = std::string(VX_BINARY_DIR) + "/vexlor_installer_bare";
  const std::string symbols = testutil::CommandOutput("nm -C '" + program + "' 2>/dev/null");
  ASSERT_NE(symbols.find("HttpReportDelivery"), std::string::npos) << "nm read the program";
  EXPECT_EQ(symbols.find("weblog::"), std::string::npos);
  EXPECT_EQ(symbols.find("CreateExportObj@"), std::string::npos);
  const std::string dynamic = testutil::CommandOutput("readelf -d '" + program + "' 2>/dev/null");
  ASSERT_NE(dynamic.find("(NEEDED)"), std::string::npos) << "readelf read the program";
  EXPECT_EQ(dynamic.find("libvxweblog"), std::string::npos) << dynamic;
  EXPECT_EQ(dynamic.find("$ORIGIN"), std::string::npos) << dynamic;
}

}  // namespace
