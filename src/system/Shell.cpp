/*
 * Implements the shell interface over process spawning. A program file is started directly in a
 * session of its own, and anything else is handed to xdg-open. Every child is reaped on a
 * background thread instead of being waited for, and a failed start's Windows error code becomes a
 * ShellExecute-style result. Shell() returns the shell set through SetShell when there is one,
 * else the process-wide desktop shell.
 */
#include "system/Shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "system/Spawn.h"
#include "system/WindowsRunner.h"
#include "platform/Paths.h"

namespace FuntionImpl {

namespace {

// A regular file counts as a program when it is a PE image, started through the runner, or has
// execute permission; a folder or a missing path goes to xdg-open instead.
bool IsProgramFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (IsPeImage(path) || access(path.c_str(), X_OK) == 0);
}

// Both 2 (file not found) and 3 (path not found) become kShellFileNotFound; any other nonzero
// code, such as 193, reads as no association.
int ShellResult(int windowsError) {
  if (windowsError == 0) return kShellOk;
  if (windowsError == 2 || windowsError == 3) return kShellFileNotFound;
  if (windowsError == 5) return kShellAccessDenied;
  return kShellNoAssociation;
}

// xdg-open with one argument; the desktop's answer is not waited for.
int XdgOpen(const std::string& target, int& lastError) {
  std::string opener = ResolveRunner("xdg-open");
  if (opener.empty()) {
    lastError = 1155;  // ERROR_NO_ASSOCIATION
    return kShellNoAssociation;
  }
  SpawnRequest request;
  request.argv = {opener, target};
  request.newSession = true;
  request.asDesktopUser = true;
  int error = 0;
  pid_t pid = SpawnProgram(request, error);
  if (pid < 0) {
    lastError = StartErrorCode(error);
    return ShellResult(lastError);
  }
  ReapInBackground(pid);
  lastError = 0;
  return kShellOk;
}

// Only one enclosing pair of double quotes is stripped: "\"a b\"" gives "a b", while a lone quote
// or an unquoted path comes back unchanged.
std::string Unquoted(const std::string& quoted) {
  if (quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"')
    return quoted.substr(1, quoted.size() - 2);
  return quoted;
}


class DesktopShell : public IShell {
 public:
  int Open(const std::string& target, int& lastError) override {
    if (IsProgramFile(target)) {
      lastError = StartProgramDetached(target, platform::FolderOf(target), false);
      return ShellResult(lastError);
    }
    return XdgOpen(target, lastError);
  }

  int RevealFile(const std::string& path, int& lastError) override {
    return XdgOpen(platform::FolderOf(path), lastError);
  }

  int StartThroughFileManager(const std::string& quotedPath, int& lastError) override {
    std::string path = Unquoted(quotedPath);
    lastError = StartProgramDetached(path, platform::FolderOf(path), true);
    return ShellResult(lastError);
  }
};

DesktopShell g_desktop;
// An atomic pointer, so SetShell may swap it while another thread calls Shell(); null means
// g_desktop is used.
std::atomic<IShell*> g_shell{nullptr};

}  // namespace

IShell& Shell() {
  IShell* shell = g_shell.load();
  return shell ? *shell : g_desktop;
}

void SetShell(IShell* shell) { g_shell.store(shell); }

int StartProgramDetached(const std::string& program, const std::string& cwd, bool asDesktopUser) {
  ProgramCommand command;
  if (!CommandFor(program, {}, command)) return 193;  // ERROR_BAD_EXE_FORMAT: no runner
  SpawnRequest request;
  request.argv = command.argv;
  request.cwd = cwd;
  request.newSession = true;
  request.asDesktopUser = asDesktopUser;
  int error = 0;
  pid_t pid = SpawnProgram(request, error);
  if (pid < 0) return StartErrorCode(error);
  ReapInBackground(pid);
  return 0;
}

}  // namespace FuntionImpl
