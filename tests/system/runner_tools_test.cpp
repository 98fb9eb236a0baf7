// What the Windows side gets from this program under wine, read by the Windows test
// programs themselves: the installer's command line handed over by the starter (and,
// for contrast, what wine makes of the same pieces as an argument vector), the
// installer's exit code and its end with the starter's; and a registry value written
// through wine's own tool, as the product reads it with the Windows registry calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "WineFixture.h"
#include "platform/Paths.h"
#include "system/ProcessControl.h"
#include "system/RunnerRegistry.h"
#include "system/WindowsStarter.h"
#include "system/winstart/winstart_codes.h"
#include "winprogs/TestPrograms.h"

namespace {

using winefixture::ToWinePath;

class UnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (winprogs::WindowsInstaller().empty() || winprogs::Starter64().empty())
      GTEST_SKIP() << "x86_64-w64-mingw32-gcc was not found when the build was configured";
    std::string why;
    if (!winefixture::Available(&why)) GTEST_SKIP() << why;
    std::string error;
    ASSERT_FALSE(winefixture::Prefix(&error).empty()) << error;
    env_.reset(new winefixture::ScopedWineEnvironment);
    root_ = testutil::MakeTempDir("runnertools");
    installer_ = root_ + "/Vexlor setup.exe";
    ASSERT_TRUE(winprogs::CopyProgram(winprogs::WindowsInstaller(), installer_));
    program_ = ToWinePath(installer_);
  }

  // Runs the installer through the starter with this whole command line.
  winefixture::RunResult Start(const std::string& line) {
    return winefixture::RunUnderWine(winprogs::Starter64(), FuntionImpl::StarterArgs(program_, line));
  }

  std::unique_ptr<winefixture::ScopedWineEnvironment> env_;
  std::string root_, installer_, program_;
};

TEST_F(UnderWine, TheStarterHandsTheInstallerExactlyItsLine) {
  const std::string dir = ToWinePath(root_ + "/Program Files/Vexlor 录屏/Vexlor Screen Recorder") + "\\";
  const std::string log = ToWinePath(root_ + "/tmp dir/") + "Vexlor Screen Recorder_Setup_20240102030405.log";
  const std::string line = "\"" + program_ + "\" /VERYSILENT /SP- /NORESTART /DIR=\"" + dir +
                           "\" /LANG=de /LOG=\"" + log + "\" /sptrack \"setup_CE42 (1).bin\"";
  platform::CreateDirectories(root_ + "/tmp dir");
  const winefixture::RunResult r = Start(line);
  ASSERT_TRUE(r.Exited(0)) << "exit " << r.exitCode << "\n" << r.output;
  EXPECT_EQ(winprogs::RecordedCommandLine(installer_), line);
  // Read by Delphi's rules: quotes dropped, the backslash before the closing quote kept.
  const std::vector<std::string> params = {"/VERYSILENT", "/SP-",         "/NORESTART", "/DIR=" + dir,
                                           "/LANG=de",    "/LOG=" + log, "/sptrack",   "setup_CE42 (1).bin"};
  EXPECT_EQ(winprogs::RecordedArgs(installer_), params);
  EXPECT_TRUE(platform::FileExists(root_ + "/Program Files/Vexlor 录屏/Vexlor Screen Recorder/" +
                                   winprogs::kProductName));

  // The same pieces as an argument vector: wine quotes them by the C runtime's rules,
  // which Delphi's rules do not undo.
  std::vector<std::string> args(params.begin(), params.end());
  const winefixture::RunResult direct = winefixture::RunUnderWine(installer_, args);
  ASSERT_TRUE(direct.started) << direct.output;
  EXPECT_NE(winprogs::RecordedArgs(installer_), params) << winprogs::RecordedCommandLine(installer_);
}

TEST_F(UnderWine, TheStarterEndsWithTheInstallersCodeOrItsOwn) {
  struct Case {
    const char* what;
    int failWith;          // the installer is told to fail with this (0: it installs)
    std::string program;   // handed to the starter; empty: the installer
    std::string argument;  // replaces the starter's second argument when not empty
    int exitCode;
  };
  const Case cases[] = {
      {"it installs", 0, "", "", 0},
      {"it fails while installing", 4, "", "", 4},
      {"no such program", 0, ToWinePath(root_ + "/missing.exe"), "", VX_WINSTART_START_FAILED},
      {"a line that is no hexadecimal text", 0, "", "zz", VX_WINSTART_BAD_ARGUMENTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.failWith) winprogs::MakeFail(installer_, c.failWith);
    const std::string program = c.program.empty() ? program_ : c.program;
    std::vector<std::string> args =
        FuntionImpl::StarterArgs(program, "\"" + program + "\" /VERYSILENT /DIR=" + ToWinePath(root_ + "/app"));
    if (!c.argument.empty()) args[1] = c.argument;
    const winefixture::RunResult r = winefixture::RunUnderWine(winprogs::Starter64(), args);
    EXPECT_TRUE(r.Exited(c.exitCode)) << "exit " << r.exitCode << "\n" << r.output;
    EXPECT_EQ(FuntionImpl::StarterFailure(c.exitCode) != nullptr, c.exitCode > 8);
    std::remove((installer_ + ".fail").c_str());
  }
}

TEST_F(UnderWine, KillingTheStarterEndsTheInstaller) {
  winprogs::MakeHang(installer_);
  winefixture::Process starter(
      winefixture::WineArgv(winprogs::Starter64(),
                            FuntionImpl::StarterArgs(program_, "\"" + program_ + "\" /VERYSILENT")),
      winefixture::WineOptions());
  ASSERT_TRUE(starter.Started());
  ASSERT_TRUE(winefixture::WaitForFile(installer_ + ".args.txt", 120));
  ASSERT_GT(FuntionImpl::FindProcessByFullPath(installer_, false, false), 0);
  starter.Kill();
  EXPECT_TRUE(testutil::Eventually([&] { return FuntionImpl::FindProcessByFullPath(installer_, false, false) < 0; }));
}

TEST_F(UnderWine, AValueWrittenThroughTheRunnersToolIsWhatTheProductReads) {
  // Keys of this run's own: the prefix is shared by every test run of the build.
  const std::string unique = root_.substr(root_.rfind('/') + 1);
  struct Case {
    platform::Hive hive;
    const char* hiveName;
    std::string key, name, value;
  };
  const Case cases[] = {
      {platform::Hive::LocalMachine, "HKLM",
       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Vexlor " + unique + "}_is1",
       "Inno Setup: Language", "de"},
      {platform::Hive::CurrentUser, "HKCU", "Software\\Vexlor Tests\\" + unique, "Lang",
       "a \"quoted\" value\\"},
  };
  const std::string product = root_ + "/Vexlor product.exe";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::WindowsProduct(), product));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hiveName);
    winprogs::ReadRegistryValue(product, c.hiveName, c.key, c.name);
    ASSERT_TRUE(winefixture::RunUnderWine(product, {}).Exited(0));
    std::string why;
    EXPECT_TRUE(FuntionImpl::SetRunnerRegistryString(winefixture::FindRunner(), c.hive, c.key, c.name, c.value,
                                                     120, why))
        << why;
    ASSERT_TRUE(winefixture::RunUnderWine(product, {}).Exited(0));
    const auto starts = winprogs::StartRecords(product);
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[starts.size() - 2].registry, "(none)");
    EXPECT_EQ(starts.back().registry, c.value);
  }
  // A tool that fails is reported, with how it ended.
  std::string why;
  EXPECT_FALSE(FuntionImpl::SetRunnerRegistryString("/bin/false", platform::Hive::CurrentUser, "Software\\x", "v",
                                                    "1", 120, why));
  EXPECT_EQ(why, "it ended with 1");
}

}  // namespace
