#include "package/EmbeddedPackage.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char kMagic[8] = {'V', 'X', 'S', 'K', 'I', 'N', '0', '1'};
const size_t kTrailer = 16;

bool PReadAll(int fd, char* buf, size_t len, off_t off) {
  while (len > 0) {
    ssize_t n = pread(fd, buf, len, off);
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
  if (st.st_size < static_cast<off_t>(kTrailer)) return true;
  char trailer[kTrailer];
  if (!PReadAll(fd, trailer, kTrailer, st.st_size - static_cast<off_t>(kTrailer))) return false;
  if (std::memcmp(trailer + 8, kMagic, 8) != 0) return true;
  uint64_t len = 0;
  for (int i = 7; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(trailer[i]);
  if (len > static_cast<uint64_t>(st.st_size) - kTrailer) return true;  // not ours
  packageSize = len;
  programSize = st.st_size - static_cast<off_t>(kTrailer) - static_cast<off_t>(len);
  return true;
}

}  // namespace

bool ReadEmbeddedPackage(const std::string& programFile, std::string& zipBytes) {
  int fd = open(programFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  off_t programSize = 0;
  uint64_t packageSize = 0;
  bool ok = Locate(fd, programSize, packageSize) && packageSize > 0;
  if (ok) {
    zipBytes.resize(packageSize);
    ok = PReadAll(fd, &zipBytes[0], packageSize, programSize);
  }
  close(fd);
  return ok;
}

bool WriteEmbeddedPackage(const std::string& programFile, const std::string& zipBytes) {
  // The new program is written beside the old one and renamed over it, so a failure
  // half-way never leaves a program without its package.
  int fd = open(programFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  off_t programSize = 0;
  uint64_t packageSize = 0;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && Locate(fd, programSize, packageSize);
  std::string bytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(programSize));
    ok = programSize == 0 || PReadAll(fd, &bytes[0], bytes.size(), 0);
  }
  close(fd);
  if (!ok) return false;
  char trailer[kTrailer];
  uint64_t len = zipBytes.size();
  for (int i = 0; i < 8; ++i) trailer[i] = static_cast<char>((len >> (8 * i)) & 0xff);
  std::memcpy(trailer + 8, kMagic, 8);
  bytes += zipBytes;
  bytes.append(trailer, kTrailer);
  std::string tmp = programFile + ".pack-XXXXXX";
  int out = mkstemp(&tmp[0]);
  if (out < 0) return false;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = write(out, bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(tmp.c_str(), programFile.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

}  // namespace platform
