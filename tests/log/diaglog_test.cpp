// The per-run diagnostic log: the line shape, the folder and the file name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/CrashLog.h"
#include "log/DiagnosticLog.h"
#include "TestUtil.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(DiagnosticLog, LinesHaveTheProgramsShape) {
  std::string dir = testutil::MakeTempDir();
  std::string file = dir + "/run_20260101120000000.log";
  diaglog::Configure(file, false);
  LOG(INFO) << " Downloader version: 1.0.0.0";
  LOG(INFO) << "no leading blank";
  el::Loggers::flushAll();
  std::vector<std::string> lines = Lines(testutil::ReadAll(file));
  ASSERT_EQ(lines.size(), 2u);
  // Library date and time, two hyphens, [Thread], the numeric thread id in parentheses,
  // one blank, then the message (which mostly brings its own leading blank).
  const std::regex shape(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}--\[Thread\]\(\d+\) (.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, shape)) << lines[0];
  EXPECT_EQ(m[1].str(), " Downloader version: 1.0.0.0");
  ASSERT_TRUE(std::regex_match(lines[1], m, shape)) << lines[1];
  EXPECT_EQ(m[1].str(), "no leading blank");
}

TEST(DiagnosticLog, FileNameIsTheExtraAddressStemAndTheStartTime) {
  const std::string ts = "20261216042140123";
  struct Case {
    const char* extraUrl;
    const char* fileName;
  } cases[] = {
      {"https://www.vexlor.com/downloads/extra/VexlorScreenRecorder_setup.exe",
       "VexlorScreenRecorder_setup_20261216042140123.log"},
      {"https://host/a/pack.v2.apk", "pack.v2_20261216042140123.log"},
      {"", "_20261216042140123.log"},
      {"setup.tool.exe", "setup.tool_20261216042140123.log"},   // no "/"
      {"https://host/noext", "noext_20261216042140123.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(diaglog::LogFileName(c.extraUrl, ts), c.fileName) << c.extraUrl;
}

TEST(DiagnosticLog, StartTimestampHasSeventeenDigits) {
  std::string ts = diaglog::StartTimestamp();
  EXPECT_TRUE(std::regex_match(ts, std::regex(R"(20\d{15})"))) << ts;
}

TEST(DiagnosticLog, FolderFollowsTheKindOfDownload) {
  std::string tmp = testutil::MakeTempDir("tmp");
  std::string desk = testutil::MakeTempDir("desk");
  testutil::ScopedEnv tmpEnv("TMPDIR", tmp.c_str());
  testutil::ScopedEnv deskEnv("XDG_DESKTOP_DIR", desk.c_str());
  const std::string name = "Vexlor Screen Recorder";
  struct Case {
    const char* extraUrl;
    std::string folder;
  } cases[] = {
      // An installer: below the temporary folder, whose trailing separator doubles.
      {"https://www.vexlor.com/downloads/extra/VexlorScreenRecorder_setup.exe",
       tmp + "//VexlorScreenRecorder_setup"},
      // A package only saved: below the desktop.
      {"https://www.vexlor.com/downloads/extra/VexlorScreenRecorder.apk",
       desk + "/VexlorScreenRecorder"},
      // No address: the software name names the folder.
      {"", tmp + "//" + name},
      // A mark missing: the software name as well.
      {"VexlorScreenRecorder_setup.exe", tmp + "//" + name},
      {"https://host/downloads/setup", desk + "/" + name},
  };
  for (const Case& c : cases) EXPECT_EQ(diaglog::LogFolder(c.extraUrl, name), c.folder) << c.extraUrl;
}

// A write through a null pointer: a real memory fault, which the undefined-behaviour
// sanitizer would otherwise report and end the child with instead of the signal.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull() {
  volatile std::uintptr_t nowhere = 0;
  *reinterpret_cast<volatile int*>(nowhere) = 1;
}

}  // namespace

// A child process that crashes on purpose (a write through a null pointer, an abort)
// leaves the crash line in its log and still ends by its signal.
TEST(CrashLog, AChildThatCrashesLeavesTheLineAndItsSignal) {
  struct Case {
    int signal;
    const char* line;
  } cases[] = {{SIGSEGV, "CRASH HANDLED; Application has crashed due to [SIGSEGV] signal"},
               {SIGABRT, "CRASH HANDLED; Application has crashed due to [SIGABRT] signal"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string path = testutil::MakeTempDir("crash") + "/run.log";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      diaglog::Configure(path, false);
      diaglog::InstallCrashHandler();
      LOG(INFO) << " about to crash";
      if (c.signal == SIGABRT) std::abort();
      WriteThroughNull();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string log = testutil::ReadAll(path);
    EXPECT_NE(log.find(" about to crash"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}
