// The program carries the reporting library only as the shared object beside it: none
// of the library's own units (its HTTP client, its machine facts) is linked into the
// program file, which calls the library through its three C entry points.
#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"

namespace {

std::string Symbols(const std::string& program) { return testutil::CommandOutput("nm -C '" + program + "' 2>/dev/null"); }

TEST(ProgramLink, TheLibrarysUnitsAreNotInTheProgram) {
  const std::string symbols = Symbols(std::string(VX_BINARY_DIR) + "/vexlor_installer_bare");
  ASSERT_NE(symbols.find("HttpReportDelivery"), std::string::npos) << "nm read the program";
  EXPECT_EQ(symbols.find("weblog::"), std::string::npos);
  EXPECT_NE(symbols.find("U CreateExportObj@VXWEBLOG_1"), std::string::npos);
}

}  // namespace
