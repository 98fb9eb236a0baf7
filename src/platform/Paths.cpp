/*
 * Resolves the program's own path, or a test's override, and derives folders from it and from the
 * environment. It also does the plain file work on POSIX calls: existence tests, whole-file reads
 * and atomic replacement. The path text helpers split on the last '/'. Folder answers end in '/'
 * only where WithSlash adds it.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Owned.h"
#include "platform/Text.h"

namespace platform {

namespace {
// A function-local static, so the override is ready whenever it is first used.
std::string& ProgramPathOverride() {
  static std::string path;
  return path;
}
}  // namespace

void OverrideProgramPath(const std::string& path) { ProgramPathOverride() = path; }

std::string ProgramPath() {
  if (!ProgramPathOverride().empty()) return ProgramPathOverride();
  char buf[PATH_MAX];
  // readlink does not add a terminator, so its returned length sizes the string. A failure or zero
  // length gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

// "/usr/bin/app" gives "/usr/bin/". An empty program path gives "./" through FolderOf's ".".
std::string ProgramDir() { return WithSlash(FolderOf(ProgramPath())); }

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NameInAddress(const std::string& address, const std::string& fallback) {
  const size_t slash = address.rfind('/');
  if (slash == std::string::npos) return fallback;
  const size_t dot = address.find('.', slash);
  if (dot == std::string::npos) return fallback;
  return address.substr(slash + 1, dot - slash - 1);
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

std::string HomeFolder() {
  std::string home = EnvText("HOME");
  if (!home.empty()) return home;
  // When HOME is unset or empty, the password database's record for this user supplies the home
  // folder.
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir ? pw->pw_dir : "";
  return std::string();
}

std::string ProgramFilesFolderFor(const std::string& shared, const std::string& home) {
  // Creating the product's folder inside needs write and search rights on a folder; a
  // file of that name cannot hold an installation.
  if (DirectoryExists(shared) && access(shared.c_str(), W_OK | X_OK) == 0) return shared;
  // The fallback is returned without checking that it exists.
  return home + "/.local/opt";
}

std::string ProgramFilesFolder() { return ProgramFilesFolderFor("/opt", HomeFolder()); }

std::string TempFolder() {
  std::string tmp = EnvText("TMPDIR");
  if (!tmp.empty()) return WithSlash(tmp);
  std::string cache = EnvText("XDG_CACHE_HOME");
  if (cache.empty()) cache = HomeFolder() + "/.cache";
  std::string dir = WithSlash(cache) + "vexlor-tmp";
  CreateDirectories(dir);
  // Our own folder: nobody else may read or plant files in it.
  chmod(dir.c_str(), 0700);
  return WithSlash(dir);
}

std::string DesktopFolder() {
  std::string d = EnvText("XDG_DESKTOP_DIR");
  if (!d.empty()) return d;
  return HomeFolder() + "/Desktop";
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  size_t i = 0;
  // Each prefix up to a '/' is made in turn: "a/b/c" tries "a", "a/b", then "a/b/c". An absolute
  // path's leading '/' gives an empty prefix that is skipped. EEXIST is accepted even for a file,
  // which the final DirectoryExists then rejects.
  while (i <= path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    i = next + 1;
  }
  return DirectoryExists(path);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadFile(const std::string& path, std::string& out) {
  // O_CLOEXEC keeps the descriptor out of programs started meanwhile, and UniqueFd closes it on
  // every return.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof(buf));
    if (n < 0) {
      // A read interrupted by a signal is retried. Any other error fails the whole call and leaves
      // out partly filled.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool WriteFileAtomic(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp-XXXXXX";
  // mkstemp fills in the XXXXXX in place and creates a new file with a unique name beside the
  // target. Because it is in the same folder, the rename stays on one filesystem.
  UniqueFd fd(mkstemp(&tmp[0]));
  if (!fd) return false;
  bool ok = true;
  size_t off = 0;
  while (ok && off < data.size()) {
    ssize_t n = write(fd.get(), data.data() + off, data.size() - off);
    // An interrupted write is retried. A short write advances off, and the loop writes the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    else off += static_cast<size_t>(n);
  }
  // The data is on disk only when both fsync and close succeed.
  ok = ok && fsync(fd.get()) == 0;
  // Close is called before ok is tested, so the descriptor is closed even after an earlier
  // failure, and its own failure still counts.
  ok = fd.Close() && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed, so the target is either untouched or wholly
  // replaced.
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace platform
