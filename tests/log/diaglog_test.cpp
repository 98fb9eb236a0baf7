// The per-run diagnostic log: the line shape, the folder and the file name; the crash line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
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

// A crashing child leaves no core file behind.
void NoCoreFile() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// The child's end: the signal that ended it, 0 when it exited, -1 when it had not ended
// by the deadline (then it is killed).
int EndingSignal(pid_t pid) {
  int status = 0;
  const bool ended = testutil::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// The thread field of a log line, "" when the line does not have the log's shape.
std::string ThreadOf(const std::string& line) {
  static const std::regex shape(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}--\[Thread\]\((\d+)\) .*$)");
  std::smatch m;
  return std::regex_match(line, m, shape) ? m[1].str() : std::string();
}

// Puts gtest's death-test style in place for a test's span.
class ScopedDeathTestStyle {
 public:
  explicit ScopedDeathTestStyle(const char* style) : saved_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, style);
  }
  ~ScopedDeathTestStyle() { GTEST_FLAG_SET(death_test_style, saved_); }

 private:
  std::string saved_;
};

}  // namespace

// A child process that crashes on purpose (a write through a null pointer, an abort)
// leaves the crash line in its log, in the log's shape and with the crashing thread, and
// still ends by its signal: with the handler installed before the log is configured, as
// the program's start-up does, or after; and while another thread holds the log's lock,
// where a handler that logs through the library would wait for ever.
TEST(CrashLog, AChildThatCrashesLeavesTheLineAndItsSignal) {
  struct Case {
    int signal;
    const char* line;
    bool handlerFirst;
    bool lockHeld;
  } cases[] = {{SIGSEGV, "CRASH HANDLED; Application has crashed due to [SIGSEGV] signal", true, false},
               {SIGABRT, "CRASH HANDLED; Application has crashed due to [SIGABRT] signal", false, false},
               {SIGSEGV, "CRASH HANDLED; Application has crashed due to [SIGSEGV] signal", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SCOPED_TRACE(c.handlerFirst ? "handler first" : "log first");
    SCOPED_TRACE(c.lockHeld ? "the log's lock held" : "the log's lock free");
    const std::string path = testutil::MakeTempDir("crash") + "/run.log";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      NoCoreFile();
      if (c.handlerFirst) diaglog::InstallCrashHandler();
      diaglog::Configure(path, false);
      if (!c.handlerFirst) diaglog::InstallCrashHandler();
      LOG(INFO) << " about to crash";
      if (c.lockHeld) {
        std::atomic<bool> held{false};
        std::thread([&held] {
          el::Loggers::getLogger("default")->acquireLock();
          held = true;
          for (;;) pause();
        }).detach();
        while (!held) std::this_thread::yield();
      }
      if (c.signal == SIGABRT) std::abort();
      WriteThroughNull();
      _exit(0);
    }
    ASSERT_EQ(EndingSignal(pid), c.signal);
    const std::vector<std::string> lines = Lines(testutil::ReadAll(path));
    ASSERT_EQ(lines.size(), 2u) << testutil::ReadAll(path);
    EXPECT_NE(lines[0].find(" about to crash"), std::string::npos) << lines[0];
    const size_t at = lines[1].find(c.line);
    ASSERT_NE(at, std::string::npos) << lines[1];
    EXPECT_EQ(at + std::string(c.line).size(), lines[1].size()) << lines[1];
    EXPECT_NE(ThreadOf(lines[1]), "") << lines[1];
    EXPECT_EQ(ThreadOf(lines[1]), ThreadOf(lines[0]));
  }
}

// A crash before the log is configured (the start-up's first steps) has nowhere to write
// and still ends the process by its signal. A fresh process of this program runs it, so
// that no log an earlier test configured is inherited.
TEST(CrashLog, ACrashBeforeTheLogIsConfiguredEndsByItsSignal) {
  ScopedDeathTestStyle fresh("threadsafe");
  EXPECT_EXIT(
      {
        NoCoreFile();
        diaglog::InstallCrashHandler();
        WriteThroughNull();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}
