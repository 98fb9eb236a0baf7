// The skin package inside the program file, and the settings readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/FuntionImpl.h"
#include "TestUtil.h"
#include "package/EmbeddedPackage.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"

namespace {

using testutil::MakeTempDir;

TEST(SkinPackage, NamesMatchWithoutCaseAndWithEitherSeparator) {
  uikit::PackageEntries entries{{"skin/logo.png", "PNG"}, {"configure/configure.xml", "<a/>"}};
  std::string zip;
  ASSERT_TRUE(uikit::BuildZip(entries, zip));
  uikit::SkinPackage pkg;
  ASSERT_TRUE(pkg.Open(zip));
  std::string out;
  for (const char* name : {"skin/logo.png", "SKIN\\Logo.PNG", "./skin/logo.png", "/Skin/logo.png"}) {
    ASSERT_TRUE(pkg.Read(name, out)) << name;
    EXPECT_EQ(out, "PNG");
  }
  EXPECT_FALSE(pkg.Read("skin/missing.png", out));
}

TEST(SkinPackage, RejectsBytesThatAreNotAnArchive) {
  uikit::SkinPackage pkg;
  EXPECT_FALSE(pkg.Open(""));
  EXPECT_FALSE(pkg.Open(std::string(100, 'x')));
  std::string out;
  EXPECT_FALSE(pkg.Read("anything", out));
}

TEST(EmbeddedPackage, ReplacingThePackageKeepsTheProgramBytes) {
  std::string dir = MakeTempDir();
  std::string program = dir + "/prog";
  const std::string body = "\x7f" "ELF pretend program body";
  ASSERT_TRUE(platform::WriteFileAtomic(program, body));
  std::string got;
  EXPECT_FALSE(platform::ReadEmbeddedPackage(program, got));
  ASSERT_TRUE(platform::WriteEmbeddedPackage(program, "first package"));
  ASSERT_TRUE(platform::WriteEmbeddedPackage(program, "second"));
  ASSERT_TRUE(platform::ReadEmbeddedPackage(program, got));
  EXPECT_EQ(got, "second");
  std::string all;
  ASSERT_TRUE(platform::ReadFile(program, all));
  EXPECT_EQ(all.substr(0, body.size()), body);
  EXPECT_EQ(all.size(), body.size() + 6 + 16);
}

TEST(EmbeddedPackage, TheBuiltProgramCarriesTheSkin) {
  const char* prog = VX_PROGRAM_PATH;
  std::string zip;
  ASSERT_TRUE(platform::ReadEmbeddedPackage(prog, zip));
  uikit::SkinPackage pkg;
  ASSERT_TRUE(pkg.Open(zip));
  EXPECT_TRUE(pkg.Has("configure\\configure.xml"));
  EXPECT_TRUE(pkg.Has("configure/deployment.ini"));
}

TEST(PackageWriter, SetConfigureValueChangesOnlyThatLabel) {
  std::string xml =
      "<VerticalLayout><VerticalLayout name=\"Product_config\">"
      "<Label name=\"Site_id\" text=\"74\" /><Label name=\"MainPid\" text=\"3280\" />"
      "</VerticalLayout></VerticalLayout>";
  ASSERT_TRUE(uikit::SetConfigureValue(xml, "Site_id", "133"));
  EXPECT_NE(xml.find("text=\"133\""), std::string::npos);
  EXPECT_NE(xml.find("text=\"3280\""), std::string::npos);
  EXPECT_FALSE(uikit::SetConfigureValue(xml, "NoSuchKey", "1"));
}

}  // namespace
