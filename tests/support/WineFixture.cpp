/*
 * Starts test programs as real child processes and runs Windows programs under wine. A Process is
 * spawned with posix_spawnp, reading /dev/null and writing both output streams into one unlinked
 * temporary file. Wait blocks on a pidfd until the child ends or the deadline passes, Kill sends
 * SIGKILL and reaps, and Result reads the whole output file back, so Result belongs after Wait or
 * Kill. Spawn chains these three. On the wine side, Prefix builds the private prefix at most once
 * per process under a file lock, and WineEnvironment, WineArgv, WineOptions and RunUnderWine all
 * depend on it.
 */
#include "WineFixture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace winefixture {

namespace {

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Empty PATH entries are skipped rather than meaning the current folder. Because the loop runs
// while start <= size, the last segment is checked too. For "/usr/bin::/bin" it tries
// /usr/bin/NAME, then /bin/NAME.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    std::string dir = rest.substr(start, end - start);
    if (!dir.empty() && IsExecutable(dir + "/" + name)) return dir + "/" + name;
    start = end + 1;
  }
  return std::string();
}

// An unlinked file for the child's output. A pipe would stay open as long as any
// descendant holds it, and the wine server a first start leaves behind lives on.
int OutputFile() {
  const char* base = std::getenv("TMPDIR");
  std::string dir = base && *base ? base : "/tmp";
  // O_TMPFILE gives a file with no name at all; if that fails, mkostemp plus unlink leaves a
  // nameless file as well. Both are close-on-exec, so the child receives it only through the dup2
  // actions.
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/vxrun-XXXXXX";
  fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

std::vector<std::string> ChildEnvironment(const EnvChanges& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    // An inherited variable is dropped whenever any change names it, whether that change sets or
    // unsets it.
    for (const auto& c : changes) changed = changed || c.first == name;
    if (!changed) env.push_back(entry);
  }
  // A later change of the same variable wins.
  for (size_t i = 0; i < changes.size(); ++i) {
    bool later = false;
    // Only the last change for each name is applied. {"A","1"},{"A",nullopt} leaves A absent, and
    // {"A",nullopt},{"A","2"} yields A=2.
    for (size_t j = i + 1; j < changes.size(); ++j) later = later || changes[j].first == changes[i].first;
    if (!later && changes[i].second) env.push_back(changes[i].first + "=" + *changes[i].second);
  }
  return env;
}

// Waits for the child up to the deadline; true when it ended (status filled in).
bool WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  // The pidfd becomes readable when the child ends; if pidfd_open fails (-1), the loop falls back
  // to sleeping.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    // Checking first lets an already-ended child return at once. Any error other than EINTR, such
    // as ECHILD, counts as ended and leaves status as it was.
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      // The timeout is capped at 60 s to fit poll's int, and the loop then re-checks waitpid.
      poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    } else {
      // Kernels without pidfd: a coarse wait is enough for a test helper.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left.count(), 20)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

bool HasUtf8(const char* value) {
  if (!value) return false;
  std::string v = value;
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The check ignores case, so "en_US.UTF-8" and "C.utf8" both count.
  return v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) {
    spawnError_ = "no program";
    return;
  }
  out_ = OutputFile();
  if (out_ < 0) {
    spawnError_ = "no output file";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error share one open file and one offset, so their bytes
  // interleave in the order they were written.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_, 1);
  posix_spawn_file_actions_adddup2(&actions, out_, 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The test process may keep signals blocked for a watcher thread; the child starts clean.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // SIGPIPE is reset to its default action in the child as well as being unblocked.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // envStrings must outlive the posix_spawnp call, because envp points into its buffers.
  std::vector<std::string> envStrings = ChildEnvironment(options.env);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (rc != 0) {
    spawnError_ = "posix_spawn " + argv[0] + ": " + std::strerror(rc);
    return;
  }
  pid_ = pid;
}

Process::~Process() {
  Kill();
  if (out_ >= 0) close(out_);
}

bool Process::Wait(double seconds) {
  // A process that never started, or one already reaped, counts as ended.
  if (pid_ <= 0 || ended_) return true;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  ended_ = WaitUntil(pid_, deadline, status_);
  return ended_;
}

void Process::Kill() {
  if (pid_ <= 0 || ended_) return;
  kill(pid_, SIGKILL);
  // killed_ makes Result report timedOut even if the child had ended between Wait and this call.
  killed_ = true;
  while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
}

RunResult Process::Result() const {
  RunResult result;
  result.started = pid_ > 0;
  result.timedOut = killed_;
  // A killed child keeps exitCode -1 and signal 0.
  if (ended_ && !killed_) {
    if (WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  }
  // A spawn error comes first, so a run that never started still explains why in its output.
  result.output = spawnError_;
  if (out_ >= 0) {
    char buf[4096];
    off_t at = 0;
    for (;;) {
      // pread from offset 0 leaves the shared file offset alone, so Result can be called again and
      // the child's writes stay unaffected.
      const ssize_t n = pread(out_, buf, sizeof(buf), at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.output.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }
  return result;
}

RunResult Spawn(const std::vector<std::string>& argv, const RunOptions& options) {
  Process process(argv, options);
  if (process.Started() && !process.Wait(options.waitSeconds)) process.Kill();
  return process.Result();
}

bool WaitForFile(const std::string& path, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  // The file is polled every 20 ms for existence only, not for complete contents.
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string FindRunner() {
  if (IsExecutable("/usr/lib/wine/wine64")) return "/usr/lib/wine/wine64";
  std::string found = OnPath("wine64");
  return found.empty() ? OnPath("wine") : found;
}

std::string ToWinePath(const std::string& linuxPath) {
  std::string path = linuxPath;
  // An empty or relative path is prefixed with the current folder; if getcwd fails, the result is
  // empty.
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof(cwd))) return std::string();
    path = std::string(cwd) + "/" + path;
  }
  // Lexically, as wine does: doubled separators and "." go, ".." takes one folder back.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    // ".." at the root is dropped. "/a/./b//../c" gives parts a and c, so "Z:\a\c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = "Z:";
  for (const std::string& p : parts) out += "\\" + p;
  // "/" becomes "Z:\" and "/tmp/" becomes "Z:\tmp\".
  const bool trailing = path.back() == '/' || parts.empty();
  if (trailing) out += "\\";
  return out;
}

bool Available(std::string* whyNot) {
  if (FindRunner().empty()) {
    if (whyNot) *whyNot = "no wine runner (/usr/lib/wine/wine64, wine64 or wine on PATH)";
    return false;
  }
  return true;
}

EnvChanges WineEnvironment() {
  EnvChanges env = {
      {"WINEDEBUG", std::string("-all")},
      // Without these, a first start offers to install Mono and Gecko.
      {"WINEDLLOVERRIDES", std::string("mscoree,mshtml=")},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
  };
  // Wine reads arguments and file names in the character type of the locale.
  const char* all = std::getenv("LC_ALL");
  // A non-empty LC_ALL overrides LC_CTYPE, so it is replaced only when it lacks UTF-8. When LC_ALL
  // is unset or empty, setting LC_CTYPE is enough.
  if (all && *all) {
    if (!HasUtf8(all)) env.emplace_back("LC_ALL", std::string("C.UTF-8"));
  } else {
    env.emplace_back("LC_CTYPE", std::string("C.UTF-8"));
  }
  // This may block for the one-time prefix build.
  const std::string prefix = Prefix();
  if (!prefix.empty()) env.emplace_back("WINEPREFIX", prefix);
  return env;
}

std::string Prefix(std::string* error) {
  // call_once runs the build only once per process; later callers, including concurrent ones, get
  // the stored prefix or failure, even after a failure.
  static std::once_flag once;
  static std::string prefix, failure;
  std::call_once(once, [] {
    const std::string runner = FindRunner();
    if (runner.empty()) {
      failure = "no wine runner";
      return;
    }
    const char* chosen = std::getenv("VX_WINEPREFIX");
    const std::string path = chosen && *chosen ? chosen : std::string(VX_BINARY_DIR) + "/wineprefix";
    const std::string ready = path + "/.vx-ready";
    // An exclusive flock on a file beside the prefix serialises test processes. A process that
    // waited finds the ready marker and skips the boot.
    const int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
      failure = "cannot lock " + path + ".lock";
      if (lock >= 0) close(lock);
      return;
    }
    // The marker is written only after a successful boot, so an interrupted build is booted again
    // next time.
    if (access(ready.c_str(), F_OK) != 0) {
      RunOptions options;
      options.waitSeconds = 600;
      options.env = {{"WINEPREFIX", path},
                     {"WINEDEBUG", std::string("-all")},
                     {"WINEDLLOVERRIDES", std::string("mscoree,mshtml=")},
                     {"DISPLAY", std::nullopt},
                     {"WAYLAND_DISPLAY", std::nullopt}};
      RunResult boot = Spawn({runner, "wineboot", "--init"}, options);
      // The server writes the registry files when it ends; wait for that.
      std::string server = runner.substr(0, runner.rfind('/') + 1) + "wineserver";
      if (!IsExecutable(server)) server = OnPath("wineserver");
      RunResult wait;
      if (!server.empty()) wait = Spawn({server, "-w"}, options);
      // Success needs both exit status 0 and the registry file.
      if (boot.Exited(0) && access((path + "/system.reg").c_str(), F_OK) == 0) {
        testutil::WriteAll(ready, "made by the tests\n");
      } else {
        failure = "wineboot --init in " + path + " failed (exit " + std::to_string(boot.exitCode) +
                  (boot.timedOut ? ", timed out" : "") + "): " + boot.output + wait.output;
      }
    }
    if (failure.empty()) prefix = path;
    // Closing the descriptor releases the flock for the next process.
    close(lock);
  });
  if (error) *error = failure;
  return prefix;
}

std::vector<std::string> WineArgv(const std::string& exePath, const std::vector<std::string>& args) {
  const std::string runner = FindRunner();
  if (runner.empty() || Prefix().empty()) return {};
  std::vector<std::string> argv = {runner, exePath};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunOptions WineOptions(const RunOptions& options) {
  RunOptions withWine = options;
  EnvChanges env = WineEnvironment();
  // The caller's changes come after wine's, so ChildEnvironment lets them override.
  env.insert(env.end(), options.env.begin(), options.env.end());
  withWine.env = env;
  return withWine;
}

RunResult RunUnderWine(const std::string& exePath, const std::vector<std::string>& args,
                       const RunOptions& options) {
  const std::vector<std::string> argv = WineArgv(exePath, args);
  // Here started stays false and output holds the reason: a missing runner, or the prefix error.
  if (argv.empty()) {
    RunResult result;
    std::string error;
    Prefix(&error);
    result.output = FindRunner().empty() ? "no wine runner" : error;
    return result;
  }
  return Spawn(argv, WineOptions(options));
}

ScopedWineEnvironment::ScopedWineEnvironment() {
  for (const auto& change : WineEnvironment()) {
    vars_.push_back(std::make_unique<testutil::ScopedEnv>(
        change.first.c_str(), change.second ? change.second->c_str() : nullptr));
  }
}

}  // namespace winefixture
