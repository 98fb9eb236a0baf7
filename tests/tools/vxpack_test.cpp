// The packer and the fetcher as the maker runs them: a copy is written only from
// settings and configuration values it knows, in their form; anything else is refused
// with a message naming it, exit status 2 and no file written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestUtil.h"
#include "ProgramMachine.h"
#include "WineFixture.h"
#include "package/EmbeddedPackage.h"
#include "package/PackageWriter.h"
#include "package/RuntimeFiles.h"
#include "platform/Paths.h"
#include "winprogs/TestPrograms.h"

namespace {

// kMd5 mixes lower- and uppercase hex, so the packer's 32-digit rule must accept either case.
const std::string kBin = VX_BINARY_DIR;
const std::string kProgram = kBin + "/vexlor_installer";
const std::string kMd5 = "0123456789abcdefABCDEF0123456789";

// Runs a tool built beside the tests with the given arguments, and returns its exit status and
// output.
winefixture::RunResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kBin + "/" + tool};
  argv.insert(argv.end(), args.begin(), args.end());
  return winefixture::Spawn(argv);
}

// Unknown names are refused by name; LogService alone is unknown while WebLog.LogService is known.
// Values are refused with their text: a 33-digit Md5, a non-number size, a negative timeout,
// non-http(s) addresses, an empty or spaced host, a scheme or port 99999 on a host setting, a Ga4
// id in lowercase, with another prefix or eleven characters long, "yes" for a flag and a non-list
// distrust value.
TEST(Packer, RefusesUnknownNamesAndMalformedValuesWritingNothing) {
  struct Case {
    std::vector<std::string> change;  // --setting/--config and its argument
    const char* message;              // part of what it says
  } cases[] = {
      {{"--setting", "Nope.Key=1"}, "unknown setting Nope.Key"},
      {{"--setting", "Report.Nope=1"}, "unknown setting Report.Nope"},
      {{"--setting", "LogService=http://a"}, "unknown setting LogService"},
      {{"--config", "Nope=1"}, "unknown configuration key Nope"},
      {{"--config", "Md5=zz"}, "Md5=zz: the value must be 32 hexadecimal digits"},
      {{"--config", "Md5_extra=" + kMd5 + "0"}, "Md5_extra="},
      {{"--config", "Filesize=12k"}, "Filesize=12k: the value must be a number"},
      {{"--config", "InstallTimeout=-5"}, "InstallTimeout=-5"},
      {{"--config", "Extra_download_url=file:///etc/passwd"}, "Extra_download_url="},
      {{"--setting", "WebLog.LogService=ftp://log.example"}, "WebLog.LogService=ftp://log.example: the value must be an http or https address"},
      {{"--setting", "DownloadInfo.com=https://"}, "DownloadInfo.com="},
      {{"--setting", "CrossEnd.cn=http://a b/"}, "CrossEnd.cn="},
      {{"--setting", "Report.AnalyticsCollector=analytics.example"}, "Report.AnalyticsCollector="},
      {{"--setting", "Report.Ga4Host=https://ga.example"}, "Report.Ga4Host="},
      {{"--setting", "WebLog.CollectV1Host=ga.example:99999"}, "WebLog.CollectV1Host="},
      {{"--setting", "Report.Ga4MeasurementId=G-abcdefghij"}, "Report.Ga4MeasurementId=G-abcdefghij: the value must be"},
      {{"--setting", "Report.Ga4MeasurementId=UA-12345-1"}, "Report.Ga4MeasurementId="},
      {{"--setting", "Report.Ga4MeasurementId=G-ABCDEFGHIJK"}, "Report.Ga4MeasurementId="},
      {{"--setting", "Signature.UseSystemStore=yes"}, "Signature.UseSystemStore="},
      {{"--setting", "Signature.Distrust=abcd"}, "Signature.Distrust="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change[1]);
    // A fresh folder per case, so an empty listing proves this run wrote nothing.
    const std::string dir = testutil::MakeTempDir("vxpack");
    // vxpack pack takes the program and the copy's path. The change under test follows the valid
    // setting inserted at index 3.
    std::vector<std::string> args = {"pack", kProgram, dir + "/copy"};
    args.insert(args.end(), c.change.begin(), c.change.end());
    // A valid change first: the refusal of a later one still writes nothing.
    args.insert(args.begin() + 3, {"--setting", "Report.Ga4Host=127.0.0.1:8443"});
    winefixture::RunResult r = RunTool("vxpack", args);
    EXPECT_TRUE(r.Exited(2)) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_TRUE(testutil::ListDir(dir).empty()) << "nothing written";
  }
}

// Setting names match in any case: "report.ga4measurementid" is written as Ga4MeasurementId. An
// empty Filesize, a bracketed IPv6 host with a port, and a distrust list of a 64-digit entry and a
// 32:32 pair separated by ", " are all accepted.
TEST(Packer, WritesACopyWithItsSettingsBesideTheLibrary) {
  const std::string dir = testutil::MakeTempDir("vxpack");
  const std::string copy = dir + "/copy";
  winefixture::RunResult r =
      RunTool("vxpack", {"pack", kProgram, copy, "--config", "Md5=" + kMd5, "--config", "Filesize=", "--setting",
                     "report.ga4measurementid=G-ABCDEFGH12", "--setting", "Report.Ga4Host=[::1]:8443", "--setting",
                     "WebLog.LogService=https://log.example:8443/base?x=1", "--setting",
                     "Signature.Distrust=" + std::string(64, 'a') + ", " + std::string(32, 'B') + ":" + std::string(32, 'c')});
  ASSERT_TRUE(r.Exited(0)) << r.output;
  // vxpack show prints one file from inside the copy's package.
  winefixture::RunResult shown = RunTool("vxpack", {"show", copy, "configure/deployment.ini"});
  ASSERT_TRUE(shown.Exited(0)) << shown.output;
  for (const char* line : {"Ga4MeasurementId=G-ABCDEFGH12", "Ga4Host=[::1]:8443",
                           "LogService=https://log.example:8443/base?x=1"})
    EXPECT_NE(shown.output.find(line), std::string::npos) << line << "\n" << shown.output;
  // The Md5 appears quoted in configure.xml.
  EXPECT_NE(RunTool("vxpack", {"show", copy, "configure/configure.xml"}).output.find("\"" + kMd5 + "\""), std::string::npos);
  // The reporting library goes along, with the copy's deployment settings beside it.
  EXPECT_TRUE(platform::FileExists(dir + "/libvxweblog.so"));
  // The file beside the copy holds exactly what show prints from inside it.
  EXPECT_EQ(testutil::ReadAll(dir + "/deployment.ini"), shown.output);
  // So do the starters for Windows programs the build made beside the program.
  for (const std::string& starter : {winprogs::Starter64(), winprogs::Starter32()}) {
    // A starter the build did not make comes back empty and is skipped. Each one made must be
    // copied under its own name with the same bytes and stay executable.
    if (starter.empty()) continue;
    const std::string copied = dir + starter.substr(starter.rfind('/'));
    EXPECT_TRUE(testutil::ReadAll(copied) == testutil::ReadAll(starter)) << copied;
    EXPECT_EQ(access(copied.c_str(), X_OK), 0) << copied;
  }
}

// The program a maker publishes is one file: vxpack embed carries the reporting library
// and the starters inside its package, with their digests. That file runs alone in an
// empty folder, takes the library from memory and writes nothing beside itself; a copy
// whose carried library was changed after packing refuses it, says why, and runs on
// without reports rather than with the changed library.
TEST(Packer, TheOneFileProgramRunsAloneAndRefusesAChangedRuntimeFile) {
  struct Case {
    const char* what;
    bool changed;
  } cases[] = {{"as packed", false}, {"library changed after packing", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::ProgramMachine machine("onefile");
    // Reads the packed copy's package out to package.zip. The copy is then placed alone in an
    // empty folder and made executable before embed rewrites it in place.
    const std::string packed = machine.Pack("vexlor_installer", {});
    ASSERT_FALSE(packed.empty());
    std::string zip;
    ASSERT_TRUE(package::ReadEmbeddedPackage(packed, zip));
    const std::string work = testutil::MakeTempDir("onefile");
    testutil::WriteAll(work + "/package.zip", zip);
    const std::string alone = machine.Root() + "/alone";
    platform::CreateDirectories(alone);
    const std::string program = alone + "/vexlor_installer";
    testutil::WriteAll(program, testutil::ReadAll(packed));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::vector<std::string> args = {"embed", program, work + "/package.zip", kBin + "/libvxweblog.so"};
    for (const std::string& starter : {winprogs::Starter64(), winprogs::Starter32()})
      if (!starter.empty()) args.push_back(starter);
    winefixture::RunResult embedded = RunTool("vxpack", args);
    ASSERT_TRUE(embedded.Exited(0)) << embedded.output;
    // Each line is the hex SHA-256, two spaces, then the file name.
    const std::string sums = RunTool("vxpack", {"show", program, "runtime/sha256sums"}).output;
    EXPECT_NE(sums.find(package::Sha256Hex(testutil::ReadAll(kBin + "/libvxweblog.so")) + "  libvxweblog.so"),
              std::string::npos)
        << sums;
    // Flipping one bit in the library's middle byte keeps its size but not its digest. The package
    // is rebuilt with sha256sums untouched, so the recorded digest no longer matches.
    if (c.changed) {
      package::PackageEntries entries;
      ASSERT_TRUE(package::ReadEmbeddedPackage(program, zip) && package::ReadAllEntries(zip, entries));
      std::string& library = entries["runtime/libvxweblog.so"];
      ASSERT_FALSE(library.empty());
      library[library.size() / 2] ^= 0x20;
      ASSERT_TRUE(package::BuildZip(entries, zip) && package::WriteEmbeddedPackage(program, zip));
    }

    const pid_t pid = machine.Start(program, {"--headless"});
    ASSERT_GT(pid, 0);
    auto log = [&] {
      std::string text;
      for (const std::string& file : machine.Logs()) text += testutil::ReadAll(file);
      return text;
    };
    // A mapping named /memfd:libvxweblog.so in /proc/<pid>/maps shows the library was loaded from
    // memory rather than from a file.
    auto mapped = [&] {
      return testutil::ReadAll("/proc/" + std::to_string(pid) + "/maps").find("/memfd:libvxweblog.so") !=
             std::string::npos;
    };
    const std::string refused =
        " No usage reports: the carried reporting library is refused: runtime/libvxweblog.so does not match the "
        "SHA-256 recorded at packing";
    // Started: the window asks for its configuration (and the close signal is watched).
    ASSERT_TRUE(testutil::Eventually([&] { return log().find(" Request For Product Config -- ") != std::string::npos; }))
        << log();
    if (c.changed) {
      EXPECT_NE(log().find(refused), std::string::npos) << log();
      EXPECT_FALSE(mapped());
    } else {
      EXPECT_TRUE(testutil::Eventually(mapped)) << log();
      EXPECT_EQ(log().find(" No usage reports"), std::string::npos) << log();
    }
    EXPECT_TRUE(testutil::Running(pid));
    // The run created nothing beside the program, not even the library.
    EXPECT_EQ(testutil::ListDir(alone), std::vector<std::string>{"vexlor_installer"});
    // SIGTERM is the close signal watched at start-up; the program must end on it with status 0.
    kill(pid, SIGTERM);
    EXPECT_EQ(testutil::WaitExit(pid), 0);
  }
}

// Missing or extra arguments, an unknown command, --setting without its argument and --config
// without '=' all exit with 2 and print usage. vxfetch wants exactly two arguments.
TEST(Tools, UsageErrorsExitWithStatus2) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
  } cases[] = {
      {"vxpack", {}},
      {"vxpack", {"bogus"}},
      {"vxpack", {"pack", kProgram}},
      {"vxpack", {"pack", kProgram, "/nonexistent/copy", "--setting"}},
      {"vxpack", {"pack", kProgram, "/nonexistent/copy", "--config", "no-equals-sign"}},
      {"vxpack", {"show"}},
      {"vxfetch", {}},
      {"vxfetch", {kProgram}},
      {"vxfetch", {kProgram, "/nonexistent/out", "extra"}},
  };
  for (const Case& c : cases) {
    std::string line = c.tool;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    winefixture::RunResult r = RunTool(c.tool, c.args);
    EXPECT_TRUE(r.Exited(2)) << r.output;
    EXPECT_NE(r.output.find("usage"), std::string::npos) << r.output;
  }
}

}  // namespace
