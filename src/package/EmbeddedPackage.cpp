/*
 * Appends a zip package to the program file and reads it back. The file is laid out as the program
 * bytes, the package bytes, then a 16-byte trailer: the package length in little-endian order
 * followed by the eight magic bytes. Locate splits the file by its trailer. Writing first strips
 * any package already there, so a new one replaces the old instead of stacking on it.
 */
#include "package/EmbeddedPackage.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Owned.h"

namespace package {

namespace {

const char kMagic[8] = {'V', 'X', 'S', 'K', 'I', 'N', '0', '1'};
const size_t kTrailer = 16;

bool PReadAll(int fd, char* buf, size_t len, off_t off) {
  while (len > 0) {
    ssize_t n = pread(fd, buf, len, off);
    // A zero return at end of file fails like an error, so a file shorter than claimed is
    // rejected.
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
    off += n;
  }
  return true;
}

// Size of the program proper (without package and trailer), and the package's size.
bool Locate(int fd, off_t& programSize, uint64_t& packageSize) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  programSize = st.st_size;
  packageSize = 0;
  // A file shorter than the trailer, or one without the magic bytes, is all program.
  if (st.st_size < static_cast<off_t>(kTrailer)) return true;
  char trailer[kTrailer];
  if (!PReadAll(fd, trailer, kTrailer, st.st_size - static_cast<off_t>(kTrailer))) return false;
  if (std::memcmp(trailer + 8, kMagic, 8) != 0) return true;
  uint64_t len = 0;
  // Byte 0 is the lowest, so a 300-byte package is stored as 0x2C, 0x01, then six zeros.
  for (int i = 7; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(trailer[i]);
  if (len > static_cast<uint64_t>(st.st_size) - kTrailer) return true;  // not ours
  packageSize = len;
  // For example, a 1000-byte file with a 300-byte package gives a 684-byte program, and the
  // package is read from offset 684.
  programSize = st.st_size - static_cast<off_t>(kTrailer) - static_cast<off_t>(len);
  return true;
}

// The program proper (without package and trailer) and the file's mode.
bool ReadProgram(const std::string& programFile, std::string& bytes, mode_t& mode) {
  platform::UniqueFd fd(open(programFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  off_t programSize = 0;
  uint64_t packageSize = 0;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !Locate(fd.get(), programSize, packageSize)) return false;
  mode = st.st_mode;
  bytes.resize(static_cast<size_t>(programSize));
  return programSize == 0 || PReadAll(fd.get(), &bytes[0], bytes.size(), 0);
}

}  // namespace

bool ReadEmbeddedPackage(const std::string& programFile, std::string& zipBytes) {
  platform::UniqueFd fd(open(programFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  off_t programSize = 0;
  uint64_t packageSize = 0;
  // False both when there is no package and when the recorded package is empty.
  if (!Locate(fd.get(), programSize, packageSize) || packageSize == 0) return false;
  zipBytes.resize(packageSize);
  return PReadAll(fd.get(), &zipBytes[0], packageSize, programSize);
}

bool WriteEmbeddedPackage(const std::string& programFile, const std::string& zipBytes) {
  // The new program is written beside the old one and renamed over it, so a failure
  // half-way never leaves a program without its package.
  std::string bytes;
  mode_t mode = 0;
  if (!ReadProgram(programFile, bytes, mode)) return false;
  char trailer[kTrailer];
  uint64_t len = zipBytes.size();
  for (int i = 0; i < 8; ++i) trailer[i] = static_cast<char>((len >> (8 * i)) & 0xff);
  std::memcpy(trailer + 8, kMagic, 8);
  bytes += zipBytes;
  bytes.append(trailer, kTrailer);
  // The temporary file sits beside the program, so the rename stays within one file system.
  std::string tmp = programFile + ".pack-XXXXXX";
  platform::UniqueFd out(mkstemp(&tmp[0]));
  if (!out) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The old permission bits carry over, and fsync makes the bytes durable before the rename
  // publishes them.
  ok = ok && fchmod(out.get(), mode & 07777) == 0 && fsync(out.get()) == 0;
  // A failing close fails the write as well.
  ok = out.Close() && ok;
  ok = ok && rename(tmp.c_str(), programFile.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace package
