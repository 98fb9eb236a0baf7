// Process control and product launch on real processes: finding and stopping the
// processes that run a file, starting the product in both launch modes, finding its
// program after the installation, and the runner's path forms.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PeFixture.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "report/SingleUserLog.h"
#include "install/Launch.h"
#include "system/ProcessControl.h"
#include "system/ServiceControl.h"
#include "system/Shell.h"
#include "system/Spawn.h"
#include "system/WindowsRunner.h"
#include "winprogs/TestPrograms.h"

namespace {

using testutil::Eventually;

// A child that runs a copy of the native test product made to hang, under a chosen path.
class Runner {
 public:
  explicit Runner(const std::string& path) : path_(path) {
    platform::CreateDirectories(path.substr(0, path.rfind('/')));
    EXPECT_TRUE(winprogs::CopyProgram(winprogs::NativeProduct(), path));
    winprogs::MakeProductHang(path);
  }
  pid_t Start() {
    int error = 0;
    FuntionImpl::SpawnRequest request;
    request.argv = {path_};
    pid_t pid = FuntionImpl::SpawnProgram(request, error);
    EXPECT_GT(pid, 0) << error;
    pids_.push_back(pid);
    // Running (its start recorded) before the search looks for it.
    EXPECT_TRUE(Eventually([&] {
      return winprogs::StartRecords(path_).size() >= pids_.size() &&
             platform::FileExists(winprogs::HangingMarker(path_));
    }));
    return pid;
  }
  ~Runner() {
    // Only children not reaped yet: a reaped one's number may belong to another process.
    for (pid_t pid : pids_) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

 private:
  std::string path_;
  std::vector<pid_t> pids_;
};

bool EndedBySigkill(pid_t pid) {
  int status = 0;
  // A killed child is reaped at once; the limit only guards a broken run.
  for (int i = 0; i < 6000; ++i) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool StillRunning(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

TEST(FindProcessByFullPath, FirstMatchOnlyOrEveryMatchWithTheInstallerCopy) {
  const std::string root = testutil::MakeTempDir("procs");
  // A name of this test's own: the product's name, running here, would be taken by the
  // attempts of tests running meanwhile for a product the user left open.
  const std::string product = root + "/Vexlor/VexlorProcsProduct.exe";
  Runner same(product);
  Runner elsewhere(root + "/Other/VexlorProcsProduct.exe");
  Runner copy(root + "/is-AB12.tmp/VexlorProcsProduct.tmp");
  Runner unrelated(root + "/Vexlor/Unrelated.exe");

  pid_t a = same.Start();
  pid_t b = same.Start();
  pid_t other = elsewhere.Start();
  pid_t tmp = copy.Start();
  pid_t stranger = unrelated.Start();

  // Found without stopping: one of the two, never the namesake elsewhere.
  int found = FuntionImpl::FindProcessByFullPath(product, false, false);
  EXPECT_TRUE(found == a || found == b) << found;
  // The file name and path compare without regard to case, as on Windows.
  std::string upper = product;
  upper.replace(upper.rfind("VexlorProcsProduct"), 18, "VEXLORPROCSPRODUCT");
  int foundUpper = FuntionImpl::FindProcessByFullPath(upper, false, false);
  EXPECT_TRUE(foundUpper == a || foundUpper == b) << foundUpper;

  // Without the installer copy, only the first match is stopped.
  int killed = FuntionImpl::FindProcessByFullPath(product, true, false);
  ASSERT_TRUE(killed == a || killed == b) << killed;
  pid_t survivor = killed == a ? b : a;
  EXPECT_TRUE(EndedBySigkill(killed));
  EXPECT_TRUE(StillRunning(survivor));

  // With it, every match: the other copy and the installer's ".tmp" copy; the namesake
  // elsewhere and the unrelated program stay.
  int last = FuntionImpl::FindProcessByFullPath(product, true, true);
  EXPECT_TRUE(last == survivor || last == tmp) << last;
  EXPECT_TRUE(EndedBySigkill(survivor));
  EXPECT_TRUE(EndedBySigkill(tmp));
  EXPECT_TRUE(StillRunning(other));
  EXPECT_TRUE(StillRunning(stranger));

  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(root + "/Nothing/None.exe", true, true), -1);
}

TEST(FindProcessByFullPath, NeverThisProcess) {
  testutil::LogCapture log;
  // This test program matches its own path by name and by path; it is seen and skipped.
  // (Another copy of the test program may run beside it; that one may be found.)
  const std::string self = platform::ProgramPath();
  int found = FuntionImpl::FindProcessByFullPath(self, false, true);
  EXPECT_NE(found, getpid());
  EXPECT_TRUE(log.Has(" Find proc: " + std::to_string(getpid()))) << log.Text();
}

class RecordingShell : public FuntionImpl::IShell {
 public:
  int Open(const std::string& target, int& lastError) override {
    calls.push_back("open " + target);
    lastError = 0;
    return 42;
  }
  int RevealFile(const std::string& path, int& lastError) override {
    calls.push_back("reveal " + path);
    lastError = 0;
    return 42;
  }
  int StartThroughFileManager(const std::string& quotedPath, int& lastError) override {
    calls.push_back("start " + quotedPath);
    lastError = nextError;
    return nextError ? 2 : 42;
  }
  std::vector<std::string> calls;
  int nextError = 0;
};

struct ScopedShell {
  explicit ScopedShell(FuntionImpl::IShell* shell) { FuntionImpl::SetShell(shell); }
  ~ScopedShell() { FuntionImpl::SetShell(nullptr); }
};

size_t Ga4Count() { return report::CSingleUserLog::Instance()->Ga4Queue().size(); }

std::string LastGa4(const char* action) {
  auto q = report::CSingleUserLog::Instance()->Ga4Queue();
  for (auto it = q.rbegin(); it != q.rend(); ++it)
    if (it->action == action) return it->label;
  return "<none>";
}

TEST(FindProcessByExactName, TheProgramsFileNameWithItsLetterCase) {
  const std::string dir = testutil::MakeTempDir("byname");
  Runner runner(dir + "/VexlorNameCheck.exe");
  const pid_t pid = runner.Start();
  int found = 0;
  std::string program;
  EXPECT_EQ(FuntionImpl::FindProcessByExactName("VexlorNameCheck.exe", found, program), 1);
  EXPECT_EQ(found, pid);
  EXPECT_EQ(program, "VexlorNameCheck.exe");
  for (const char* other : {"vexlornamecheck.exe", "VEXLORNAMECHECK.EXE", "VexlorNameCheck", ""})
    EXPECT_EQ(FuntionImpl::FindProcessByExactName(other, found, program), 0) << other;
}

TEST(StopProductService, OnlyTheMakersServicesAndOnlyThroughSystemd) {
  EXPECT_EQ(FuntionImpl::ProductServiceName(6), "QuorvelaneWinAdService");
  EXPECT_EQ(FuntionImpl::ProductServiceName(105), "QuorvelaneDataRecoveryService");
  for (int id : {0, 7, 104, 168}) {
    EXPECT_EQ(FuntionImpl::ProductServiceName(id), "");
    EXPECT_EQ(FuntionImpl::StopProductService(id), 0) << "nothing to stop for " << id;
  }
  // On this machine: no systemd, no manager to reach; with systemd, no such unit.
  const bool systemd = platform::DirectoryExists("/run/systemd/system") && !FuntionImpl::ResolveRunner("systemctl").empty();
  EXPECT_EQ(FuntionImpl::StopProductService(105), systemd ? 2 : 1);
}

TEST(StartTargetMainExe, DirectStartRunsInTheProgramsFolder) {
  testutil::LogCapture log;
  const std::string dir = testutil::MakeTempDir("launch") + "/Vexlor Screen Recorder";
  // A name of this test's own: the product it starts must not be taken for a running
  // product by an install attempt of a test running beside it.
  const std::string product = dir + "/VexlorDirectStart.exe";
  platform::CreateDirectories(dir);
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeProduct(), product));
  EXPECT_EQ(FuntionImpl::LaunchFolderOf("\"" + product + "\""), dir + "/");

  EXPECT_EQ(FuntionImpl::StartTargetMainExe("\"" + product + "\"", 1), 0);
  ASSERT_TRUE(Eventually([&] { return winprogs::StartRecords(product).size() == 1; }));
  auto record = winprogs::StartRecords(product)[0];
  EXPECT_EQ(record.cwd, dir);
  EXPECT_TRUE(record.args.empty());

  // A program that is not there: the error code, in the log and the event.
  size_t before = Ga4Count();
  EXPECT_EQ(FuntionImpl::StartTargetMainExe("\"" + dir + "/Missing.exe\"", 1), -1);
  EXPECT_TRUE(log.Has("CreateProcess failed3 (2)")) << log.Text();
  EXPECT_EQ(Ga4Count(), before + 1);
  EXPECT_EQ(LastGa4("StartWindowError"), "2");
}

TEST(StartTargetMainExe, FileManagerStartGoesThroughTheShellOnlyForAnExistingFile) {
  testutil::LogCapture log;
  RecordingShell shell;
  ScopedShell scoped(&shell);
  const std::string dir = testutil::MakeTempDir("launch");
  const std::string product = dir + "/VexlorScreenRecorder.exe";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeProduct(), product));

  struct Case {
    std::string quoted;
    int shellError;
    int result;
    std::string logLine, label;
    bool shellCalled;
  } cases[] = {
      {"\"" + dir + "/Missing.exe\"", 0, -1, " CreateProcess failed1 (2)", "2", false},
      // An empty product path (the configuration was not loaded) is a missing file.
      {"\"\"", 0, -1, " CreateProcess failed1 (2)", "2", false},
      {"\"" + product + "\"", 0, 0, "", "", true},
      {"\"" + product + "\"", 1223, -1, " CreateProcess failed2 (1223)", "1223", true},
  };
  for (const auto& c : cases) {
    shell.calls.clear();
    shell.nextError = c.shellError;
    EXPECT_EQ(FuntionImpl::StartTargetMainExe(c.quoted, 0), c.result) << c.quoted;
    EXPECT_EQ(shell.calls.size(), c.shellCalled ? 1u : 0u) << c.quoted;
    if (c.shellCalled) {
      EXPECT_EQ(shell.calls[0], "start " + c.quoted);
    }
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log.Has(c.logLine)) << c.logLine;
      EXPECT_EQ(LastGa4("StartWindowError"), c.label);
    }
  }
}

TEST(ProductExePath, DirectlyInTheFolderOrBelowIt) {
  const std::string root = testutil::MakeTempDir("exe");
  const std::string dir = root + "/Vexlor Screen Recorder";
  platform::CreateDirectories(dir + "/bin/x64");
  platform::CreateDirectories(dir + "/docs");
  testutil::WriteAll(dir + "/bin/x64/VexlorScreenRecorder.exe", "p");
  // A link to a folder above is not followed, so the search cannot loop.
  ASSERT_EQ(symlink(root.c_str(), (dir + "/docs/up").c_str()), 0);

  EXPECT_EQ(FuntionImpl::ProductExePath(dir, true, "VexlorScreenRecorder.exe"),
            dir + "/bin/x64/VexlorScreenRecorder.exe");
  EXPECT_EQ(FuntionImpl::ProductExePath("  " + dir + " ", true, "VexlorScreenRecorder.exe"),
            dir + "/bin/x64/VexlorScreenRecorder.exe");
  testutil::WriteAll(dir + "/VexlorScreenRecorder.exe", "p");
  EXPECT_EQ(FuntionImpl::ProductExePath(dir, true, "VexlorScreenRecorder.exe"),
            dir + "/VexlorScreenRecorder.exe");
  EXPECT_EQ(FuntionImpl::ProductExePath(dir, false, "VexlorScreenRecorder.exe"), "");
  EXPECT_EQ(FuntionImpl::FindFileInSubfolders(dir + "/", "Nothing.exe"), "");
  EXPECT_EQ(FuntionImpl::FindFileInSubfolders(root + "/missing/", "x"), "");
}

TEST(WindowsRunner, PathFormsAndProgramKinds) {
  EXPECT_EQ(FuntionImpl::ToDriveForm("/home/ann/Vexlor Apps/x.exe"), "Z:\\home\\ann\\Vexlor Apps\\x.exe");
  EXPECT_EQ(FuntionImpl::ToDriveForm("/"), "Z:\\");

  const std::string prefix = testutil::MakeTempDir("prefix");
  platform::CreateDirectories(prefix + "/dosdevices");
  platform::CreateDirectories(prefix + "/drive_c");
  ASSERT_EQ(symlink("../drive_c", (prefix + "/dosdevices/c:").c_str()), 0);
  testutil::ScopedEnv env("WINEPREFIX", prefix.c_str());
  std::string linux;
  EXPECT_TRUE(FuntionImpl::FromDriveForm("Z:\\home\\ann\\x.exe", linux));
  EXPECT_EQ(linux, "/home/ann/x.exe");
  EXPECT_TRUE(FuntionImpl::FromDriveForm("c:\\Program Files\\x.exe", linux));
  EXPECT_EQ(linux, prefix + "/dosdevices/../drive_c/Program Files/x.exe");
  EXPECT_FALSE(FuntionImpl::FromDriveForm("D:\\x.exe", linux));
  EXPECT_FALSE(FuntionImpl::FromDriveForm("/home/ann/x.exe", linux));

  const std::string dir = testutil::MakeTempDir("kinds");
  testutil::WriteAll(dir + "/pe.exe", pefixture::MinimalPe());
  testutil::WriteAll(dir + "/mz.exe", "MZ" + std::string(100, '\0'));
  EXPECT_TRUE(FuntionImpl::IsPeImage(dir + "/pe.exe"));
  EXPECT_FALSE(FuntionImpl::IsPeImage(dir + "/mz.exe"));
  EXPECT_FALSE(FuntionImpl::IsPeImage(winprogs::NativeProduct()));
  // Only a regular file is read: a FIFO with no writer would otherwise hold the check.
  ASSERT_EQ(mkfifo((dir + "/fifo.exe").c_str(), 0600), 0);
  EXPECT_FALSE(FuntionImpl::IsPeImage(dir + "/fifo.exe"));
  EXPECT_FALSE(FuntionImpl::IsPeImage(dir));

  // A PE image goes through the runner, anything else runs itself.
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), dir + "/runner"));
  EXPECT_EQ(FuntionImpl::ResolveRunner(dir + "/runner"), dir + "/runner");
  EXPECT_EQ(FuntionImpl::ResolveRunner(dir + "/missing"), "");
  EXPECT_FALSE(FuntionImpl::RunnerUsesDriveForm(dir + "/runner"));
  EXPECT_TRUE(FuntionImpl::RunnerUsesDriveForm("/usr/lib/wine/wine64"));
  FuntionImpl::ProgramCommand command;
  ASSERT_TRUE(FuntionImpl::CommandFor(winprogs::NativeProduct(), {"a b"}, command));
  EXPECT_EQ(command.argv, (std::vector<std::string>{winprogs::NativeProduct(), "a b"}));
  EXPECT_FALSE(command.throughRunner);
}

// The machine kind read from real cross-compiled programs, and what a wine runner lacks
// for each: 32-bit programs need the loader "wine" beside the 64-bit "wine64".
TEST(WindowsRunner, MachineKindsAndWhatTheRunnerLacks) {
  if (winprogs::Windows32Product().empty() || winprogs::WindowsProduct().empty())
    GTEST_SKIP() << "the MinGW-w64 cross compilers were not found when the build was configured";
  using FuntionImpl::PeMachine;
  EXPECT_EQ(FuntionImpl::PeMachineOf(winprogs::Windows32Product()), PeMachine::I386);
  EXPECT_EQ(FuntionImpl::PeMachineOf(winprogs::WindowsProduct()), PeMachine::Amd64);
  EXPECT_EQ(FuntionImpl::PeMachineOf(winprogs::NativeProduct()), PeMachine::None);
  std::string arm = pefixture::MinimalPe(1024, true);
  const size_t machineAt = arm.find(std::string("PE\0\0", 4)) + 4;
  arm[machineAt] = '\x64';
  arm[machineAt + 1] = '\xaa';
  const std::string dir = testutil::MakeTempDir("machines");
  testutil::WriteAll(dir + "/arm.exe", arm);
  EXPECT_EQ(FuntionImpl::PeMachineOf(dir + "/arm.exe"), PeMachine::Arm64);

  // Loaders are stand-ins: any executable ELF file of the name.
  for (const char* folder : {"only64", "both", "other"}) platform::CreateDirectories(dir + "/" + folder);
  for (const char* loader : {"only64/wine64", "both/wine64", "both/wine", "other/setup-runner"})
    ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeProduct(), dir + "/" + loader));
  struct Case {
    const char* runner;
    PeMachine machine;
    const char* lacks;  // the start of what is missing; empty: nothing
  } cases[] = {
      {"only64/wine64", PeMachine::I386, "32-bit Windows support for the runner"},
      {"only64/wine64", PeMachine::Amd64, ""},
      {"both/wine64", PeMachine::I386, ""},
      {"both/wine", PeMachine::I386, ""},
      {"both/wine64", PeMachine::Arm64, "a runner for 64-bit ARM (ARM64) Windows programs"},
      {"other/setup-runner", PeMachine::I386, ""},
  };
  for (const Case& c : cases) {
    const std::string lacks = FuntionImpl::RunnerLacks(dir + "/" + c.runner, c.machine);
    EXPECT_EQ(lacks.substr(0, std::strlen(c.lacks)), c.lacks) << c.runner << " " << static_cast<int>(c.machine);
    EXPECT_EQ(lacks.empty(), *c.lacks == 0) << c.runner << ": " << lacks;
  }

  // A kind the reader does not name (ARM Thumb-2) still gives a report code of one word.
  std::string thumb = arm;
  thumb[machineAt] = '\xc4';
  thumb[machineAt + 1] = '\x01';
  testutil::WriteAll(dir + "/thumb.exe", thumb);
  EXPECT_EQ(FuntionImpl::PeMachineOf(dir + "/thumb.exe"), PeMachine::Other);
  const std::pair<PeMachine, const char*> codes[] = {
      {PeMachine::I386, "32-bit"}, {PeMachine::Amd64, "64-bit"}, {PeMachine::Arm64, "64-bit"},
      {PeMachine::Other, "Other"}};
  for (const auto& [machine, code] : codes)
    EXPECT_STREQ(FuntionImpl::PeMachineCode(machine), code) << static_cast<int>(machine);
}

}  // namespace
