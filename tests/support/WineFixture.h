// Running programs for the tests as real processes (posix_spawn, an argument vector, no
// shell, a wait limit), and running Windows programs under wine in a prefix of the test
// build's own, never the user's.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"

namespace winefixture {

// Changes to the child's environment: a value sets (or replaces) the variable, none unsets it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct RunOptions {
  std::string cwd;           // empty: the test's own
  double waitSeconds = 120;  // then the process is killed
  EnvChanges env;
};

struct RunResult {
  bool started = false;   // posix_spawn succeeded
  bool timedOut = false;  // still running at the wait limit; it was killed
  int exitCode = -1;      // when it exited normally
  int signal = 0;         // when a signal ended it
  std::string output;     // standard output and standard error together
  bool Exited(int code) const { return started && !timedOut && signal == 0 && exitCode == code; }
};

// A started program. The destructor kills it when it still runs, and reaps it.
class Process {
 public:
  // Starts argv[0] (a path, or a name looked up on PATH) with exactly these arguments;
  // options.waitSeconds is not used here.
  Process(const std::vector<std::string>& argv, const RunOptions& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }
  // Waits up to `seconds` for it to end; true when it has ended.
  bool Wait(double seconds);
  // Kills it (SIGKILL) when it still runs and waits for the end.
  void Kill();
  // How it ended (Wait or Kill first), with its output so far.
  RunResult Result() const;

 private:
  int pid_ = -1;
  int out_ = -1;
  bool ended_ = false;
  bool killed_ = false;
  int status_ = 0;
  std::string spawnError_;
};

// Runs the program to its end or the wait limit (then kills it).
RunResult Spawn(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

// Waits up to `seconds` for the file to exist; true when it does.
bool WaitForFile(const std::string& path, double seconds);

// The runner for Windows programs: /usr/lib/wine/wine64, else wine64 or wine on PATH;
// empty when there is none.
std::string FindRunner();

// A Linux path in wine's drive form, as `winepath -w` prints it: "Z:" and the absolute
// path with every '/' turned into '\'. A relative path is taken from the current folder.
std::string ToWinePath(const std::string& linuxPath);

// True when Windows programs can be run here; otherwise `whyNot` says what is missing.
bool Available(std::string* whyNot = nullptr);

// The private WINEPREFIX of this build's test runs (<build>/wineprefix, or $VX_WINEPREFIX),
// made on first use under a file lock, so that concurrent test processes make it once.
// Making it starts wine once and takes several seconds; later calls return at once.
// Empty when it could not be made; `error` then holds the runner's output.
std::string Prefix(std::string* error = nullptr);

// The environment a wine run needs: the private prefix, WINEDEBUG=-all, no Mono/Gecko
// set-up, no display, and a UTF-8 character type so that non-ASCII arguments and paths
// reach the Windows program intact.
EnvChanges WineEnvironment();

// Runs a Windows program (its Linux path) under the runner with these arguments.
// options.cwd is a Linux folder; the program sees it in drive form.
RunResult RunUnderWine(const std::string& exePath, const std::vector<std::string>& args,
                       const RunOptions& options = RunOptions());

// The runner's argument vector and options for that run, for starting it as a Process.
// Empty when wine is not available.
std::vector<std::string> WineArgv(const std::string& exePath, const std::vector<std::string>& args);
RunOptions WineOptions(const RunOptions& options = RunOptions());

// Puts WineEnvironment() into this process's environment for the scope's lifetime, for
// code under test that starts the runner itself.
class ScopedWineEnvironment {
 public:
  ScopedWineEnvironment();
  ScopedWineEnvironment(const ScopedWineEnvironment&) = delete;
  ScopedWineEnvironment& operator=(const ScopedWineEnvironment&) = delete;

 private:
  std::vector<std::unique_ptr<testutil::ScopedEnv>> vars_;
};

}  // namespace winefixture
