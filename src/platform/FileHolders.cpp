#include "platform/FileHolders.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Owned.h"

namespace platform {
namespace {

bool SameFile(const std::string& link, const struct stat& target) {
  struct stat st;
  if (stat(link.c_str(), &st) != 0) return false;
  return st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

// Only a process that runs the file as its program keeps it from being opened for
// writing (ETXTBSY); one that merely has it open does not, so it is left alone.
bool RunsFile(const std::string& procDir, const struct stat& target) {
  return SameFile(procDir + "/exe", target);
}

bool Alive(pid_t pid) {
  // A zombie still answers kill(0); its state letter tells it is gone.
  if (kill(pid, 0) != 0) return false;
  std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
  OwnedFile f(fopen(statPath.c_str(), "r"));
  if (!f) return false;
  char buf[512] = {0};
  size_t n = fread(buf, 1, sizeof(buf) - 1, f.get());
  std::string s(buf, n);
  size_t paren = s.rfind(')');
  return !(paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] == 'Z');
}

}  // namespace

std::vector<pid_t> FindFileHolders(const std::string& path) {
  std::vector<pid_t> holders;
  struct stat target;
  if (stat(path.c_str(), &target) != 0) return holders;
  const pid_t self = getpid();
  const uid_t me = getuid();
  OwnedDir proc(opendir("/proc"));
  if (!proc) return holders;
  while (dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    std::string dir = std::string("/proc/") + e->d_name;
    struct stat owner;
    // Only processes of our own user: never another user's, whatever they hold.
    if (stat(dir.c_str(), &owner) != 0 || owner.st_uid != me) continue;
    if (RunsFile(dir, target)) holders.push_back(static_cast<pid_t>(pid));
  }
  return holders;
}

int EndFileHolders(const std::string& path) {
  std::vector<pid_t> holders = FindFileHolders(path);
  for (pid_t pid : holders) kill(pid, SIGTERM);
  for (int pass = 0; pass < 2; ++pass) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool anyAlive = true;
    while (anyAlive && std::chrono::steady_clock::now() < until) {
      anyAlive = false;
      for (pid_t pid : holders) anyAlive = anyAlive || Alive(pid);
      if (anyAlive) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!anyAlive) break;
    if (pass == 0)
      for (pid_t pid : holders)
        if (Alive(pid)) kill(pid, SIGKILL);
  }
  return static_cast<int>(holders.size());
}

unsigned long Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 3;           // ERROR_PATH_NOT_FOUND (the file itself is created)
    case ENOTDIR: return 3;
    case EACCES: case EPERM: case EISDIR: return 5;  // ERROR_ACCESS_DENIED
    case ETXTBSY: case EBUSY: return 32;             // ERROR_SHARING_VIOLATION
    case EROFS: return 19;           // ERROR_WRITE_PROTECT
    case EMFILE: case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case ENOSPC: case EDQUOT: return 112;  // ERROR_DISK_FULL
    case ENAMETOOLONG: return 206;   // ERROR_FILENAME_EXCED_RANGE
    case ENOMEM: return 8;           // ERROR_NOT_ENOUGH_MEMORY
    default: return 31;              // ERROR_GEN_FAILURE
  }
}

}  // namespace platform
