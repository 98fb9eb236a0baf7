/*
 * Locates a program that runs Windows executables and builds command lines around it. PeMachineOf
 * reads a file's PE machine type, and CommandFor uses that result to decide whether the runner
 * from WindowsRunner goes in front of the program. WindowsRunner resolves the deployment setting
 * Installer/Runner (default "wine") through ResolveRunner, using PATH and fixed wine folders.
 * RunnerLacks checks, for runners named wine…, that a loader exists as an ELF file for the
 * program's bitness. ToDriveForm and FromDriveForm translate paths between Linux form and wine's
 * drive-letter form; FromDriveForm goes through the prefix's dosdevices links.
 */
#include "system/WindowsRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "package/DeploymentSettings.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/PeImage.h"
#include "platform/Text.h"

namespace FuntionImpl {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Requires a regular file that the process may execute. Directories fail the S_ISREG test even
  // when they carry the x bit.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string OnPath(const std::string& name) {
  std::string path = platform::EnvText("PATH");
  // Used when PATH is unset or empty.
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Using <= means a trailing segment after the last ':' is still visited. Empty segments are
  // skipped rather than standing for the current folder.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

// The ELF class of an executable file: 1 (32-bit), 2 (64-bit), 0 when it is none.
int ElfClassOf(const std::string& path) {
  if (!IsExecutableFile(path)) return 0;
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  unsigned char ident[5];
  // Only the ELF magic and the EI_CLASS byte are needed, so five bytes are read from offset 0.
  if (!fd || pread(fd.get(), ident, sizeof(ident), 0) != static_cast<ssize_t>(sizeof(ident))) return 0;
  if (std::memcmp(ident, "\x7f" "ELF", 4) != 0) return 0;
  return ident[4] == 1 || ident[4] == 2 ? ident[4] : 0;
}

// The folders where wine's loaders for the runner lie: its own, and for a runner that is
// a script (Debian's /usr/bin/wine) the packages' folder it hands over to.
std::vector<std::string> LoaderFolders(const std::string& runnerPath) {
  std::vector<std::string> folders{platform::FolderOf(runnerPath)};
  // A runner that is not an ELF file, such as a shell script, also gets /usr/lib/wine searched.
  if (ElfClassOf(runnerPath) == 0) folders.push_back("/usr/lib/wine");
  return folders;
}

}  // namespace

PeMachine PeMachineOf(const std::string& path) {
  // Without O_NONBLOCK a FIFO at the path would hold the open until a writer came.
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // Missing paths, directories, devices and FIFOs all give None before any bytes are read.
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PeMachine::None;
  platform::FdImageBytes bytes(fd.get());
  uint16_t machine = 0;
  // Any failure to read a PE header gives None, so IsPeImage is false for such files.
  if (platform::ReadPeMachine(bytes, machine) != platform::PeRead::kOk) return PeMachine::None;
  switch (machine) {
    case platform::pe::kMachineI386:
      return PeMachine::I386;
    case platform::pe::kMachineAmd64:
      return PeMachine::Amd64;
    case platform::pe::kMachineArm64:
      return PeMachine::Arm64;
    default:
      return PeMachine::Other;
  }
}

bool IsPeImage(const std::string& path) { return PeMachineOf(path) != PeMachine::None; }

const char* PeMachineName(PeMachine machine) {
  switch (machine) {
    case PeMachine::None:
      return "no Windows program";
    case PeMachine::I386:
      return "32-bit (PE32, i386)";
    case PeMachine::Amd64:
      return "64-bit (PE32+, x86-64)";
    case PeMachine::Arm64:
      return "64-bit ARM (ARM64)";
    case PeMachine::Other:
      break;
  }
  // Other falls through to this text. Every enumerator has a case, so no default is needed.
  return "of another machine type";
}

const char* PeMachineCode(PeMachine machine) {
  switch (machine) {
    case PeMachine::I386:
      return "32-bit";
    case PeMachine::Amd64:
    // Both 64-bit machine kinds report the same code.
    case PeMachine::Arm64:
      return "64-bit";
    case PeMachine::None:
    case PeMachine::Other:
      break;
  }
  return "Other";
}

std::string ResolveRunner(const std::string& setting) {
  if (setting.empty()) return std::string();
  // A setting containing '/' is used as a path and never searched on PATH. A relative one is
  // prefixed with platform::ProgramDir().
  if (setting.find('/') != std::string::npos) {
    std::string path = setting[0] == '/' ? setting : platform::ProgramDir() + setting;
    return IsExecutableFile(path) ? path : std::string();
  }
  std::string found = OnPath(setting);
  if (!found.empty()) return found;
  // The fallback order is wine64 on PATH, then wine on PATH, then the two fixed /usr/lib/wine
  // loaders.
  if (setting == "wine" || setting == "wine64") {
    // Debian's wine64 package alone has no wine on PATH; its loader lives here.
    const char* const candidates[] = {"wine64", "wine"};
    for (const char* name : candidates) {
      found = OnPath(name);
      if (!found.empty()) return found;
    }
    for (const char* path : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"})
      if (IsExecutableFile(path)) return path;
  }
  return std::string();
}

std::string RunnerLacks(const std::string& runnerPath, PeMachine machine) {
  // Runners not named wine… are not checked, and an empty result means nothing is lacking.
  if (!RunnerUsesDriveForm(runnerPath)) return std::string();
  switch (machine) {
    case PeMachine::None:
      return std::string();
    case PeMachine::I386:
      // A 32-bit program needs a file named "wine" of either ELF class in any loader folder.
      for (const std::string& folder : LoaderFolders(runnerPath))
        if (ElfClassOf(folder + "/wine") != 0) return std::string();
      return "32-bit Windows support for the runner (no 32-bit wine loader \"wine\" beside " + runnerPath +
             "; Debian's package wine32)";
    case PeMachine::Amd64:
      // A 64-bit ELF runner is enough by itself. A script such as /usr/bin/wine has class 0, so
      // its own folder and /usr/lib/wine are searched for wine64.
      if (ElfClassOf(runnerPath) == 2) return std::string();
      for (const std::string& folder : LoaderFolders(runnerPath))
        if (ElfClassOf(folder + "/wine64") != 0) return std::string();
      return "64-bit Windows support for the runner (no wine64 loader beside " + runnerPath +
             "; Debian's package wine64)";
    case PeMachine::Arm64:
    case PeMachine::Other:
      break;
  }
  // Arm64 and Other get a generic text, for example "a runner for 64-bit ARM (ARM64) Windows
  // programs".
  return std::string("a runner for ") + PeMachineName(machine) + " Windows programs";
}

std::string WindowsRunner() { return ResolveRunner(package::deployment::Get("Installer", "Runner", "wine")); }

bool RunnerUsesDriveForm(const std::string& runnerPath) {
  // "wine", "wine64" and "wine-stable" all match. A name shorter than four characters does not.
  return platform::FileNameOf(runnerPath).compare(0, 4, "wine") == 0;
}

std::string ToDriveForm(const std::string& linuxPath) {
  std::string path = linuxPath;
  if (path.empty() || path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd))) path = std::string(cwd) + "/" + path;
  }
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

bool FromDriveForm(const std::string& windowsPath, std::string& linuxPath) {
  // Accepts only a letter, a colon, and then '\' or '/'.
  if (windowsPath.size() < 3 || !std::isalpha(static_cast<unsigned char>(windowsPath[0])) ||
      windowsPath[1] != ':' || (windowsPath[2] != '\\' && windowsPath[2] != '/'))
    return false;
  char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
  std::string prefix = platform::EnvText("WINEPREFIX");
  if (prefix.empty()) prefix = platform::HomeFolder() + "/.wine";
  std::string link = prefix + "/dosdevices/" + drive + ":";
  std::string root;
  char target[4096];
  // readlink does not add a terminator, so only the n bytes it returns are used.
  ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    root.assign(target, static_cast<size_t>(n));
    // A relative link is taken from the dosdevices folder.
    if (root[0] != '/') root = prefix + "/dosdevices/" + root;
  } else if (drive == 'z') {
    root = "/";
  } else {
    return false;
  }
  std::string rest = windowsPath.substr(3);
  for (char& c : rest)
    if (c == '\\') c = '/';
  // Exactly one '/' is placed between root and rest. With the link "../drive_c", "C:\x" gives
  // prefix/dosdevices/../drive_c/x.
  if (root.empty() || root.back() != '/') root += '/';
  linuxPath = root + rest;
  return true;
}

bool CommandFor(const std::string& program, const std::vector<std::string>& args,
                ProgramCommand& out) {
  // out is reset first, so after a false return it holds a default ProgramCommand.
  out = ProgramCommand();
  if (IsPeImage(program)) {
    std::string runner = WindowsRunner();
    // A PE program with no resolvable runner cannot be run, and false is returned.
    if (runner.empty()) return false;
    out.argv.push_back(runner);
    out.throughRunner = true;
    out.driveForm = RunnerUsesDriveForm(runner);
  }
  // The program path is appended unchanged. driveForm only records what kind of runner was chosen.
  out.argv.push_back(program);
  out.argv.insert(out.argv.end(), args.begin(), args.end());
  return true;
}

}  // namespace FuntionImpl
