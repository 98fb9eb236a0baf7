/*
 * Starts child processes from an argument vector along two paths. Posix_spawn handles the common
 * case. A hand-built fork and exec drops to the desktop user's uid, gid and groups when this
 * process runs as root under pkexec or sudo. Both paths give the child /dev/null as standard
 * input, optionally silence its output, leave it only the standard descriptors, and reset its
 * signal mask and dispositions. A failed start reports an errno value that StartErrorCode turns
 * into a Windows code. ChildProcess waits with a deadline and hands unfinished children to a
 * detached reaper thread.
 */
#include "system/Spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/FileHolders.h"
#include "platform/Owned.h"
#include "platform/Text.h"

extern char** environ;

namespace FuntionImpl {

namespace {

// The pointers point into `texts`, which must outlive the result and must not be resized; the
// trailing null ends the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(&t[0]);
  out.push_back(nullptr);
  return out;
}

// The desktop user this root process acts for: pkexec and sudo name them.
uid_t DesktopUserOfRoot() {
  // Returning 0 means "no desktop user": a non-root caller, or variables that are absent or read
  // as 0 or below, fall back to a plain spawn, so root itself is never chosen.
  if (geteuid() != 0) return 0;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    long long uid = platform::LeadingInteger(platform::EnvText(name));
    if (uid > 0) return static_cast<uid_t>(uid);
  }
  return 0;
}

pid_t PosixSpawn(const SpawnRequest& request, int& error) {
  std::vector<std::string> args = request.argv;
  std::vector<char*> argv = Pointers(args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (request.quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The dup2 runs after stdout was reopened onto /dev/null, so stderr goes there as well.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // Nothing of ours but the standard descriptors: no lock file, socket or download.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The close signals are blocked on our threads; the child starts with a clean mask
  // and every signal at its default.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (request.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  // argv[0] is used as a path with no PATH search; rc is the error number itself, not errno.
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = rc;
    return -1;
  }
  error = 0;
  return pid;
}

// fork and exec with the rights of `uid`. Everything the child needs is prepared
// before the fork; the child only makes system calls.
pid_t SpawnAsUser(const SpawnRequest& request, uid_t uid, int& error) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
    error = ESRCH;
    return -1;
  }
  gid_t gid = pw.pw_gid;
  int groupCount = 64;
  std::vector<gid_t> groups(static_cast<size_t>(groupCount));
  // A list too small makes getgrouplist return -1 and store the needed count, so one retry with
  // that size follows; if the retry also fails, the child gets no supplementary groups.
  if (getgrouplist(pw.pw_name, gid, groups.data(), &groupCount) < 0) {
    groups.resize(static_cast<size_t>(groupCount));
    if (getgrouplist(pw.pw_name, gid, groups.data(), &groupCount) < 0) groupCount = 0;
  }
  groups.resize(static_cast<size_t>(groupCount));

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (kv.rfind("HOME=", 0) == 0 || kv.rfind("USER=", 0) == 0 || kv.rfind("LOGNAME=", 0) == 0)
      continue;
    env.push_back(kv);
  }
  env.push_back(std::string("HOME=") + pw.pw_dir);
  env.push_back(std::string("USER=") + pw.pw_name);
  env.push_back(std::string("LOGNAME=") + pw.pw_name);
  std::vector<char*> envp = Pointers(env);
  std::vector<std::string> args = request.argv;
  std::vector<char*> argv = Pointers(args);
  const char* cwd = request.cwd.empty() ? nullptr : request.cwd.c_str();

  int pipeFds[2];
  // The pipe carries the child's errno back. O_CLOEXEC closes the write end on a successful exec,
  // so the parent reads end-of-file on success and one int on failure.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  platform::UniqueFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  pid_t pid = fork();
  if (pid < 0) {
    error = errno;
    return -1;
  }
  // The child of a possibly multi-threaded fork allocates nothing; every vector and string it uses
  // was built before the fork.
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    if (request.newSession) setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      if (request.quiet) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
      }
    }
    // Every other descriptor closes on exec (the error pipe already does).
    syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    int err = 0;
    // Groups and gid must change while still root; once setuid drops the rights, they can no
    // longer be changed.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
      err = errno;
    else if (cwd && chdir(cwd) != 0)
      err = errno;
    else
      execve(argv[0], argv.data(), envp.data());
    // err is still 0 only when execve returned, and errno then holds its failure.
    if (!err) err = errno;
    ssize_t ignored = write(pipeFds[1], &err, sizeof(err));
    (void)ignored;
    _exit(127);
  }
  // The parent drops its copy of the write end; without this, read would never see end-of-file
  // after the child's exec.
  writeEnd.reset();
  int childError = 0;
  ssize_t n;
  do {
    n = read(readEnd.get(), &childError, sizeof(childError));
  } while (n < 0 && errno == EINTR);
  // A full int means the child failed and exited with 127; it is reaped here so no zombie remains.
  if (n == static_cast<ssize_t>(sizeof(childError))) {
    int status;
    waitpid(pid, &status, 0);
    error = childError;
    return -1;
  }
  error = 0;
  return pid;
}

}  // namespace

pid_t SpawnProgram(const SpawnRequest& request, int& error) {
  if (request.argv.empty() || request.argv[0].empty()) {
    error = ENOENT;
    return -1;
  }
  if (request.asDesktopUser) {
    uid_t uid = DesktopUserOfRoot();
    if (uid != 0) return SpawnAsUser(request, uid, error);
  }
  return PosixSpawn(request, error);
}

int StartErrorCode(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 2;     // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;    // ERROR_PATH_NOT_FOUND
    case ENOEXEC: return 193;  // ERROR_BAD_EXE_FORMAT
    default: return static_cast<int>(platform::Win32ErrorFromErrno(error));
  }
}

void ReapInBackground(pid_t pid) {
  if (pid <= 0) return;
  // One detached thread per child, retrying on EINTR; it captures only the pid and outlives the
  // caller.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// If pidfd_open fails (an older kernel), pidfd_ stays empty and WaitFor sleeps in steps instead.
ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {
  // A descriptor that becomes readable when the child ends: a wait with a time limit
  // without polling.
  if (pid_ > 0) pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
}

ChildProcess::~ChildProcess() {
  Abandon();
}

bool ChildProcess::WaitFor(int milliseconds) {
  // Once ended or abandoned, the pid is not waited on again; it may already be reaped by the
  // background thread.
  if (ended_ || abandoned_ || pid_ <= 0) return ended_;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    // ECHILD means the child was reaped elsewhere; it counts as ended without a new status being
    // collected.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      ended_ = true;
      return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      // The poll result is ignored because the loop rechecks waitpid. With a 10000 ms limit, it
      // wakes when the child exits or when the deadline passes.
      poll(&p, 1, static_cast<int>(left));
    } else {
      // Kernels before 5.3 have no process descriptors.
      std::this_thread::sleep_for(std::chrono::milliseconds(left < 50 ? left : 50));
    }
  }
}

// The destructor calls this, so a ChildProcess going out of scope with its child still running
// leaves it to the background reaper.
void ChildProcess::Abandon() {
  if (ended_ || abandoned_ || pid_ <= 0) return;
  ReapInBackground(pid_);
  abandoned_ = true;
}

}  // namespace FuntionImpl
