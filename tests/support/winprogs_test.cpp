// The test installer and product that the install worker's tests run: natively with a
// table of command lines, and as signed Windows programs under wine, the way the worker
// runs a downloaded installer and then the installed product.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "WineFixture.h"
#include "platform/Authenticode.h"
#include "system/WindowsStarter.h"
#include "winprogs/TestPrograms.h"

namespace fs = std::filesystem;

namespace {

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again; Replace("{root}/a.log", "{root}", "/tmp/x") gives "/tmp/x/a.log".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Builds the command line the Linux builds record: the program and its arguments joined by single
// spaces with no quoting, so "b c" stays two words in the text.
std::string Join(const std::string& first, const std::vector<std::string>& rest) {
  std::string s = first;
  for (const std::string& a : rest) s += " " + a;
  return s;
}

// Every file of that name below the folder.
std::vector<std::string> FindAll(const std::string& root, const std::string& name) {
  std::vector<std::string> found;
  // The iterator throws when `root` cannot be opened; every caller passes a folder made by
  // MakeTempDir.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().filename() == name) found.push_back(e.path().string());
  }
  return found;
}

// One row of the native installer table; failCode -1 writes no fail file, and exitCode is the code
// the run must end with.
struct InstallCase {
  const char* what;
  std::vector<std::string> args;  // "{root}" stands for the case's own folder
  std::string productName;        // written beside the installer when not empty
  int failCode;                   // written beside the installer when >= 0
  int exitCode;
  std::string productAt;  // below {root}; empty: no product anywhere
  std::string logAt;      // below {root}; empty: no log looked at
  std::vector<std::string> logHas;
};

TEST(NativeTestInstaller, FollowsTheCommandLineAndControlFiles) {
  const std::string product = winprogs::kProductName;
  const std::vector<InstallCase> cases = {
      {"the command line the install worker builds",
       {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=\"{root}/Vexlor Screen Recorder/\"", "/LANG=en",
        "/LOG=\"{root}/Vexlor Screen Recorder_Setup_20240102030405.log\"", "/sptrack", "null"},
       "", -1, 0, "Vexlor Screen Recorder/" + product,
       "Vexlor Screen Recorder_Setup_20240102030405.log",
       {"Mode: very silent", "SP-: yes", "NORESTART: yes", "Language: en", "sptrack: null",
        "Dest dir: {root}/Vexlor Screen Recorder/",
        "Dest filename: {root}/Vexlor Screen Recorder/" + product,
        "Installation process succeeded."}},
      {"unquoted values, new nested folders, non-ASCII names",
       {"/VERYSILENT", "/DIR={root}/a/b c/Vexlor 录屏", "/LANG=jp", "/LOG={root}/setup ä.log",
        "/sptrack", "VexlorScreenRecorder_setup_ab12.exe"},
       "", -1, 0, "a/b c/Vexlor 录屏/" + product, "setup ä.log",
       {"SP-: no", "Language: jp", "sptrack: VexlorScreenRecorder_setup_ab12.exe",
        "Dest filename: {root}/a/b c/Vexlor 录屏/" + product}},
      {"option names in any case, no log",
       {"/verysilent", "/sp-", "/norestart", "/dir={root}/lower", "/lang=de", "/sptrack", "null"},
       "", -1, 0, "lower/" + product, "", {}},
      {"the product in a sub-folder of /DIR",
       {"/VERYSILENT", "/DIR={root}/p/", "/LOG={root}/sub.log"},
       "bin/x64/" + product, -1, 0, "p/bin/x64/" + product, "sub.log",
       {"Dest filename: {root}/p/bin/x64/" + product}},
      {"no /DIR",
       {"/VERYSILENT", "/SP-", "/LOG={root}/nodir.log"},
       "", -1, 2, "", "nodir.log", {"No /DIR given."}},
      {"told to fail",
       {"/VERYSILENT", "/DIR={root}/failed/", "/LOG={root}/fail.log", "/sptrack", "null"},
       "", 7, 7, "", "fail.log", {"sptrack: null", "Installation process failed on request, exit code 7"}},
      {"a product name that leaves /DIR",
       {"/VERYSILENT", "/DIR={root}/inside/", "/LOG={root}/bad.log"},
       "../escape.exe", -1, 3, "", "bad.log", {"Bad product name: ../escape.exe"}},
  };
  // Read once; every installed copy must match these bytes exactly.
  const std::string productBytes = testutil::ReadAll(winprogs::NativeProduct());
  ASSERT_FALSE(productBytes.empty()) << winprogs::NativeProduct();

  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case, so FindAll sees only this case's product.
    const std::string root = testutil::MakeTempDir("instcase");
    const std::string installer = root + "/VexlorScreenRecorder_1.2.3.exe";
    ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), installer));
    // The control files sit beside the installer copy and are written before the spawn.
    if (!c.productName.empty()) winprogs::SetProductName(installer, c.productName);
    if (c.failCode >= 0) winprogs::MakeFail(installer, c.failCode);
    std::vector<std::string> args;
    // Only the arguments and logHas carry "{root}"; productAt and logAt are joined to root
    // directly.
    for (const std::string& a : c.args) args.push_back(Replace(a, "{root}", root));
    std::vector<std::string> argv = {installer};
    argv.insert(argv.end(), args.begin(), args.end());

    winefixture::RunOptions options;
    options.cwd = root;
    const winefixture::RunResult r = winefixture::Spawn(argv, options);
    EXPECT_TRUE(r.Exited(c.exitCode)) << "exit " << r.exitCode << " signal " << r.signal << "\n" << r.output;

    // Checked on every case, including failing ones, so arguments are recorded whatever the exit
    // code.
    EXPECT_EQ(winprogs::RecordedArgs(installer), args);
    EXPECT_EQ(winprogs::RecordedCommandLine(installer), Join(installer, args));
    const std::vector<std::string> products = FindAll(root, product);
    if (c.productAt.empty()) {
      // The streamed message is built only when the check fails, and then `products` is not empty,
      // so front() is valid.
      EXPECT_TRUE(products.empty()) << products.front();
    } else {
      // Exactly one copy at exactly that place; an ASSERT here leaves the whole test, so later
      // cases do not run.
      ASSERT_EQ(products, std::vector<std::string>{root + "/" + c.productAt});
      EXPECT_TRUE(testutil::ReadAll(products.front()) == productBytes);
      // The installed copy must keep the executable bit.
      EXPECT_EQ(access(products.front().c_str(), X_OK), 0);
    }
    if (!c.logAt.empty()) {
      const std::string log = testutil::ReadAll(root + "/" + c.logAt);
      // The log repeats the command line in the same joined form as Join.
      EXPECT_NE(log.find("Command line: " + Join(installer, args)), std::string::npos) << log;
      for (const std::string& want : c.logHas) {
        // "{root}" in the wanted text is replaced just as in the arguments.
        EXPECT_NE(log.find(Replace(want, "{root}", root)), std::string::npos)
            << "missing \"" << want << "\" in\n" << log;
      }
    }
  }
}

TEST(NativeTestInstaller, HangsWhenToldUntilKilled) {
  const std::string root = testutil::MakeTempDir("insthang");
  const std::string installer = root + "/setup.exe";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), installer));
  // The installer gets its args.txt record before it sleeps, so the wait below shows that it
  // started.
  winprogs::MakeHang(installer);
  winefixture::Process process(
      {installer, "/VERYSILENT", "/DIR=" + root + "/app/", "/LOG=" + root + "/hang.log"},
      winefixture::RunOptions());
  ASSERT_TRUE(process.Started());
  ASSERT_TRUE(winefixture::WaitForFile(installer + ".args.txt", 60));
  // After Kill the result reports a timeout, and no product may appear, since the copy never got
  // past the hang.
  EXPECT_FALSE(process.Wait(1));  // told to sleep an hour
  process.Kill();
  EXPECT_TRUE(process.Result().timedOut);
  EXPECT_TRUE(FindAll(root, winprogs::kProductName).empty());
}

TEST(NativeTestProduct, InstalledProductRecordsEachStartWithItsFolder) {
  const std::string root = testutil::MakeTempDir("prodrun");
  const std::string installer = root + "/setup.exe";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), installer));
  // The product is installed by the native installer, so the copies under test are the ones it
  // wrote.
  ASSERT_TRUE(winefixture::Spawn({installer, "/VERYSILENT", "/DIR=" + root + "/app dir/"}).Exited(0));
  const std::string product = root + "/app dir/" + winprogs::kProductName;
  const std::string elsewhere = testutil::MakeTempDir("prodcwd");

  winefixture::RunOptions inAppDir;
  inAppDir.cwd = root + "/app dir";
  winefixture::RunOptions inElsewhere;
  inElsewhere.cwd = elsewhere;
  // Both starts append to the same started.txt beside the product, and StartRecords returns them
  // in start order.
  EXPECT_TRUE(winefixture::Spawn({product}, inAppDir).Exited(0));
  EXPECT_TRUE(winefixture::Spawn({product, "--minimized", "two words"}, inElsewhere).Exited(0));

  const std::vector<winprogs::StartRecord> starts = winprogs::StartRecords(product);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].exe, product);
  EXPECT_EQ(starts[0].cwd, root + "/app dir");
  EXPECT_TRUE(starts[0].args.empty());
  EXPECT_EQ(starts[1].cwd, elsewhere);
  EXPECT_EQ(starts[1].args, (std::vector<std::string>{"--minimized", "two words"}));
  // On Linux the product records its arguments joined by spaces, so "two words" appears without
  // quotes.
  EXPECT_EQ(starts[1].cmdline, product + " --minimized two words");
  EXPECT_NE(starts[0].pid, starts[1].pid);

  // Told to hang, it can be found running once its record is complete. A copy under a
  // name of its own hangs: the product's own name, running for a while, would be taken
  // by the attempts of tests running meanwhile for a product the user left open.
  const std::string hanging = root + "/app dir/VexlorHangingProduct.exe";
  // The copy's record and marker files are named after its own path, so its started.txt holds only
  // its own start.
  ASSERT_TRUE(winprogs::CopyProgram(product, hanging));
  winprogs::MakeProductHang(hanging);
  winefixture::Process running({hanging}, inAppDir);
  ASSERT_TRUE(running.Started());
  // The marker is written to a ".part" file and renamed, so once it exists it can be read whole:
  // the process id and a newline.
  ASSERT_TRUE(winefixture::WaitForFile(winprogs::HangingMarker(hanging), 60));
  EXPECT_EQ(testutil::ReadAll(winprogs::HangingMarker(hanging)), std::to_string(running.Pid()) + "\n");
  EXPECT_EQ(winprogs::StartRecords(hanging).size(), 1u);
  EXPECT_FALSE(running.Wait(1));  // told to sleep an hour
}

// Every path, the relative one too, must print a line beginning with "Z:"; other output lines are
// ignored and a trailing carriage return is dropped before comparing.
TEST(WinePaths, DriveFormMatchesWinepath) {
  std::string why;
  if (!winefixture::Available(&why)) GTEST_SKIP() << why;
  std::string error;
  ASSERT_FALSE(winefixture::Prefix(&error).empty()) << error;
  const std::string root = testutil::MakeTempDir("winepath");
  const std::vector<std::string> paths = {
      "/", "/tmp", "/tmp/", root + "/Vexlor 录屏/VexlorScreenRecorder.exe", root + "//a/./b/../c/",
      "relative/dir/"};
  std::vector<std::string> argv = {winefixture::FindRunner(), "winepath", "-w"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  winefixture::RunOptions options;
  options.env = winefixture::WineEnvironment();
  const winefixture::RunResult r = winefixture::Spawn(argv, options);
  ASSERT_TRUE(r.Exited(0)) << r.output;
  std::vector<std::string> printed;
  size_t start = 0;
  for (size_t nl; (nl = r.output.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = r.output.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Z:", 0) == 0) printed.push_back(line);
  }
  ASSERT_EQ(printed.size(), paths.size()) << r.output;
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(winefixture::ToWinePath(paths[i]), printed[i]) << paths[i];
  }
}

// The Windows builds under wine; skipped only where the cross compiler or wine is missing.
class WindowsTestPrograms : public ::testing::Test {
 protected:
  // A missing cross compiler or wine skips the test; once both are present, missing built programs
  // or a missing prefix fail it instead.
  void SetUp() override {
    if (winprogs::WindowsInstaller().empty())
      GTEST_SKIP() << "x86_64-w64-mingw32-gcc was not found when the build was configured";
    std::string why;
    if (!winefixture::Available(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(fs::exists(winprogs::WindowsInstaller())) << winprogs::WindowsInstaller();
    ASSERT_TRUE(fs::exists(winprogs::WindowsProduct())) << winprogs::WindowsProduct();
    std::string error;
    ASSERT_FALSE(winefixture::Prefix(&error).empty()) << error;
    // Each test gets its own folder below which all its files go.
    root_ = testutil::MakeTempDir("winprogs");
  }

  std::string root_;
};

TEST_F(WindowsTestPrograms, SignedInstallerInstallsAndTheProductStarts) {
  winprogs::Signer signer;
  ASSERT_TRUE(signer.Ok());
  const std::string installer = root_ + "/VexlorScreenRecorder_setup_1.2.3.exe";
  std::string log;
  // Signs a copy with the test CA; verification below uses only that CA as anchor and no system
  // store, so it succeeds only through the signer's chain.
  ASSERT_TRUE(signer.SignCopy(winprogs::WindowsInstaller(), installer, &log)) << log;
  platform::TrustConfig trust;
  trust.extraAnchorsPem = signer.CaPem();
  trust.useSystemStore = false;
  EXPECT_EQ(platform::VerifyAuthenticodeFile(installer, trust).code, platform::wintrust::kOk);

  const std::string installDir = root_ + "/Program Files/Vexlor 录屏/";
  const std::string setupLog = root_ + "/Vexlor Screen Recorder_Setup_20240102030405.log";
  // Started the way the install worker starts it: through the starter, with its line.
  const std::string line = "\"" + winefixture::ToWinePath(installer) + "\" /VERYSILENT /SP- /NORESTART /DIR=\"" +
                           winefixture::ToWinePath(installDir) + "\" /LANG=de /LOG=\"" +
                           winefixture::ToWinePath(setupLog) + "\" /sptrack VexlorScreenRecorder_setup_1.2.3.exe";
  // Skipped after signing, so signing and verification are still checked where no starter was
  // built.
  if (winprogs::Starter64().empty()) GTEST_SKIP() << "no starter was built";
  const winefixture::RunResult r = winefixture::RunUnderWine(
      winprogs::Starter64(), FuntionImpl::StarterArgs(winefixture::ToWinePath(installer), line));
  ASSERT_TRUE(r.Exited(0)) << "exit " << r.exitCode << " timed out " << r.timedOut << "\n" << r.output;

  // The installer read its own line by Delphi's rules: each quoted value whole, without
  // its quotes, its backslashes as they were.
  EXPECT_EQ(winprogs::RecordedCommandLine(installer), line);
  EXPECT_EQ(winprogs::RecordedArgs(installer),
            (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + winefixture::ToWinePath(installDir),
                                      "/LANG=de", "/LOG=" + winefixture::ToWinePath(setupLog), "/sptrack",
                                      "VexlorScreenRecorder_setup_1.2.3.exe"}));
  const std::string product = installDir + winprogs::kProductName;
  ASSERT_TRUE(fs::exists(product));
  EXPECT_TRUE(testutil::ReadAll(product) == testutil::ReadAll(winprogs::WindowsProduct()));
  const std::string logText = testutil::ReadAll(setupLog);
  EXPECT_NE(logText.find("Dest filename: " + winefixture::ToWinePath(product)), std::string::npos) << logText;
  EXPECT_NE(logText.find("Language: de"), std::string::npos) << logText;
  EXPECT_NE(logText.find("sptrack: VexlorScreenRecorder_setup_1.2.3.exe"), std::string::npos) << logText;

  winefixture::RunOptions inInstallDir;
  inInstallDir.cwd = installDir;
  // The product is started directly under wine this time, not through the starter.
  const winefixture::RunResult started = winefixture::RunUnderWine(product, {"--from-installer"}, inInstallDir);
  ASSERT_TRUE(started.Exited(0)) << started.output;
  const std::vector<winprogs::StartRecord> starts = winprogs::StartRecords(product);
  ASSERT_EQ(starts.size(), 1u);
  std::string cwd = winefixture::ToWinePath(installDir);
  // installDir ends with "/", so its wine form ends with a backslash that the reported current
  // folder lacks.
  cwd.pop_back();  // the system gives the current folder without its last backslash
  EXPECT_EQ(starts[0].cwd, cwd);
  EXPECT_EQ(starts[0].exe, winefixture::ToWinePath(product));
  EXPECT_EQ(starts[0].args, std::vector<std::string>{"--from-installer"});
}

TEST_F(WindowsTestPrograms, FailsAndHangsWhenTold) {
  const std::string failing = root_ + "/fail/setup.exe";
  const std::string hanging = root_ + "/hang/setup.exe";
  // Each copy is named setup.exe, and its control and record files sit beside it, so each needs a
  // folder of its own.
  fs::create_directories(root_ + "/fail");
  fs::create_directories(root_ + "/hang");
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::WindowsInstaller(), failing));
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::WindowsInstaller(), hanging));
  winprogs::MakeFail(failing, 5);
  winprogs::MakeHang(hanging);
  const std::vector<std::string> args = {"/VERYSILENT", "/DIR=" + winefixture::ToWinePath(root_ + "/app/")};

  const winefixture::RunResult failed = winefixture::RunUnderWine(failing, args);
  EXPECT_TRUE(failed.Exited(5)) << "exit " << failed.exitCode << "\n" << failed.output;

  winefixture::Process hung(winefixture::WineArgv(hanging, args), winefixture::WineOptions());
  ASSERT_TRUE(hung.Started());
  // This wait allows longer than the native hang test.
  ASSERT_TRUE(winefixture::WaitForFile(hanging + ".args.txt", 120));
  EXPECT_FALSE(hung.Wait(1));  // told to sleep an hour
  hung.Kill();
  // The arguments were recorded before the sleep, so they can still be read after the kill.
  EXPECT_EQ(winprogs::RecordedArgs(hanging), args);

  // Neither the failing nor the hanging copy may leave a product anywhere below the test folder.
  EXPECT_TRUE(FindAll(root_, winprogs::kProductName).empty());
}

}  // namespace
