#include "system/ProcessControl.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "system/WindowsRunner.h"

namespace FuntionImpl {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string AfterLastSeparator(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool ReadLink(const std::string& link, std::string& out) {
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return false;
  out.assign(buf, static_cast<size_t>(n));
  // A program whose file was replaced or deleted while it runs.
  static const char kDeleted[] = " (deleted)";
  if (out.size() > sizeof(kDeleted) - 1 &&
      out.compare(out.size() - (sizeof(kDeleted) - 1), sizeof(kDeleted) - 1, kDeleted) == 0)
    out.resize(out.size() - (sizeof(kDeleted) - 1));
  return true;
}

std::vector<std::string> CommandLine(pid_t pid) {
  std::string text;
  platform::ReadFile("/proc/" + std::to_string(pid) + "/cmdline", text);
  std::vector<std::string> args;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // wine pads its rewritten command line with empty arguments.
  while (!args.empty() && args.back().empty()) args.pop_back();
  return args;
}

}  // namespace

bool ProcessProgramPath(pid_t pid, std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string exe;
  if (!ReadLink(proc + "/exe", exe)) return false;
  if (!RunnerUsesDriveForm(exe)) {
    path = exe;
    return true;
  }
  // wine shows the Windows program as the first argument of its command line (in
  // either path form); a runner that left its own name there has it second.
  std::vector<std::string> args = CommandLine(pid);
  if (args.empty()) return false;
  std::string program = args[0];
  if (RunnerUsesDriveForm(program)) {
    if (args.size() < 2) return false;
    program = args[1];
  }
  std::string linux;
  if (FromDriveForm(program, linux)) {
    program = linux;
  } else if (program.empty() || program[0] != '/') {
    std::string cwd;
    if (!ReadLink(proc + "/cwd", cwd)) return false;
    program = cwd + "/" + program;
  }
  path = program;
  return true;
}

namespace {

// Calls `visit` with every process whose program can be told, until it returns false.
// Windows' process list begins with the idle process, which is skipped there; /proc has
// no such entry, so every process is looked at. False when /proc cannot be read.
bool ForEachProcess(const std::function<bool(pid_t, const std::string&)>& visit) {
  platform::OwnedDir proc(opendir("/proc"));
  if (!proc) return false;
  while (dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string program;
    if (!ProcessProgramPath(static_cast<pid_t>(pid), program)) continue;
    if (!visit(static_cast<pid_t>(pid), program)) break;
  }
  return true;
}

}  // namespace

int FindProcessByExactName(const std::string& name, int& pid, std::string& programName) {
  int result = 0;
  const bool listed = ForEachProcess([&](pid_t id, const std::string& program) {
    if (name.empty() || AfterLastSeparator(program) != name) return true;
    pid = static_cast<int>(id);
    programName = name;
    result = 1;
    return false;
  });
  return listed ? result : -1;
}

int FindProcessByFullPath(const std::string& path, bool kill, bool includeInstallerCopy) {
  const std::string name = Lower(AfterLastSeparator(path));
  const std::string full = Lower(path);
  std::string copyName;
  if (includeInstallerCopy) {
    copyName = name;
    if (copyName.size() >= 3) copyName.replace(copyName.size() - 3, 3, "tmp");
  }
  const pid_t own = getpid();
  int result = -1;

  const bool listed = ForEachProcess([&](pid_t pid, const std::string& program) {
    const std::string exe = Lower(AfterLastSeparator(program));
    if (exe != name && !(includeInstallerCopy && exe == copyName)) return true;

    LOG(INFO) << " Find proc: " << pid;
    if (pid == own) return true;
    LOG(INFO) << " Get proc info: " << program.size() << ", " << program.size();
    if (program.empty()) return true;

    const bool match = Lower(program) == full ||
                       (includeInstallerCopy && program.find(".tmp") != std::string::npos);
    if (!match) return true;
    result = static_cast<int>(pid);
    if (kill) {
      int ok = ::kill(pid, SIGKILL) == 0 ? 1 : 0;
      int lastError = ok ? 0 : errno;
      LOG(INFO) << " Kill proc: " << ok << ", " << lastError;
    }
    return includeInstallerCopy;
  });
  return listed ? result : -2;
}

}  // namespace FuntionImpl
