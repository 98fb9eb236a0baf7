// The skin package inside the program file, and the settings readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "PeFixture.h"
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
  package::PackageEntries entries{{"skin/logo.png", "PNG"}, {"configure/configure.xml", "<a/>"}};
  std::string zip;
  ASSERT_TRUE(package::BuildZip(entries, zip));
  package::SkinPackage pkg;
  ASSERT_TRUE(pkg.Open(zip));
  std::string out;
  for (const char* name : {"skin/logo.png", "SKIN\\Logo.PNG", "./skin/logo.png", "/Skin/logo.png"}) {
    ASSERT_TRUE(pkg.Read(name, out)) << name;
    EXPECT_EQ(out, "PNG");
  }
  EXPECT_FALSE(pkg.Read("skin/missing.png", out));
}

TEST(SkinPackage, RejectsBytesThatAreNotAnArchive) {
  package::SkinPackage pkg;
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
  EXPECT_FALSE(package::ReadEmbeddedPackage(program, got));
  ASSERT_TRUE(package::WriteEmbeddedPackage(program, "first package"));
  ASSERT_TRUE(package::WriteEmbeddedPackage(program, "second"));
  ASSERT_TRUE(package::ReadEmbeddedPackage(program, got));
  EXPECT_EQ(got, "second");
  std::string all;
  ASSERT_TRUE(platform::ReadFile(program, all));
  EXPECT_EQ(all.substr(0, body.size()), body);
  EXPECT_EQ(all.size(), body.size() + 6 + 16);
}

TEST(EmbeddedPackage, TheBuiltProgramCarriesTheSkin) {
  const char* prog = VX_PROGRAM_PATH;
  std::string zip;
  ASSERT_TRUE(package::ReadEmbeddedPackage(prog, zip));
  package::SkinPackage pkg;
  ASSERT_TRUE(pkg.Open(zip));
  EXPECT_TRUE(pkg.Has("configure\\configure.xml"));
  EXPECT_TRUE(pkg.Has("configure/deployment.ini"));
}

TEST(PackageWriter, SetConfigureValueChangesOnlyThatLabel) {
  std::string xml =
      "<VerticalLayout><VerticalLayout name=\"Product_config\">"
      "<Label name=\"Site_id\" text=\"74\" /><Label name=\"MainPid\" text=\"3280\" />"
      "</VerticalLayout></VerticalLayout>";
  ASSERT_TRUE(package::SetConfigureValue(xml, "Site_id", "133"));
  EXPECT_NE(xml.find("text=\"133\""), std::string::npos);
  EXPECT_NE(xml.find("text=\"3280\""), std::string::npos);
  EXPECT_FALSE(package::SetConfigureValue(xml, "NoSuchKey", "1"));
}

}  // namespace

// The packer writes the publisher's signing keys like any setting and refuses a value
// that is not a list of SHA-256 digests, naming the setting and writing nothing.
TEST(Packer, WritesThePublisherKeysAndRefusesAMalformedValue) {
  const std::string vxpack = std::string(VX_BINARY_DIR) + "/vxpack";
  const std::string program = std::string(VX_BINARY_DIR) + "/vexlor_installer";
  const std::string dir = testutil::MakeTempDir("packer");
  const std::string key1(64, 'a'), key2 = "AB:" + std::string(62, '0');
  struct Row {
    const char* name;
    std::string value;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"one key", key1, true},
      {"two keys, one with ':' in upper case", key1 + ", " + key2, true},
      {"empty: no publisher check", "", true},
      {"too short", key1.substr(1), false},
      {"too long", key1 + "0", false},
      {"not hexadecimal", std::string(63, 'a') + "g", false},
      {"one good key and one bad", key1 + "," + "zz", false},
      {"base64 instead of hexadecimal", "sha256/47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string out = dir + "/copy";
    std::remove(out.c_str());
    const pefixture::ProcessResult packed = pefixture::Run(
        {vxpack, "pack", program, out, "--setting", "Signature.PublisherKeys=" + row.value});
    if (row.accepted) {
      EXPECT_EQ(packed.exitCode, 0) << packed.output;
      const pefixture::ProcessResult shown =
          pefixture::Run({vxpack, "show", out, "configure/deployment.ini"});
      EXPECT_EQ(platform::IniFile::FromText(shown.output).GetString("Signature", "PublisherKeys", "-"),
                row.value);
    } else {
      EXPECT_EQ(packed.exitCode, 2) << packed.output;
      EXPECT_NE(packed.output.find("Signature.PublisherKeys"), std::string::npos) << packed.output;
      EXPECT_FALSE(platform::FileExists(out));
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
