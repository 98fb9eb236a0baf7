/*
 * Reads and replaces a zip package stored at the end of a program file, after the program's own
 * bytes and followed by a 16-byte trailer: the package length as eight little-endian bytes, then
 * the eight-byte marker. Locate reads that trailer to find where the program ends,
 * ReadEmbeddedPackage reads the bytes between that point and the trailer, and WriteEmbeddedPackage
 * cuts the file back to that point before appending the new package and a fresh trailer.
 */
#include "platform/EmbeddedPackage.h"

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
  // A file shorter than a trailer, or one without the marker, is taken as a bare program with no
  // package, not as an error.
  if (st.st_size < static_cast<off_t>(kTrailer)) return true;
  char trailer[kTrailer];
  if (!PReadAll(fd, trailer, kTrailer, st.st_size - static_cast<off_t>(kTrailer))) return false;
  if (std::memcmp(trailer + 8, kMagic, 8) != 0) return true;
  uint64_t len = 0;
  // Byte 0 is the lowest: bytes 2C 01 00 00 00 00 00 00 give 300, so a 1316-byte file ends its
  // program at 1000.
  for (int i = 7; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(trailer[i]);
  // The earlier size check keeps this subtraction from wrapping.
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
  // A trailer that records a length of zero counts as no package, so the read reports false.
  bool ok = Locate(fd, programSize, packageSize) && packageSize > 0;
  if (ok) {
    zipBytes.resize(packageSize);
    ok = PReadAll(fd, &zipBytes[0], packageSize, programSize);
  }
  close(fd);
  return ok;
}

bool WriteEmbeddedPackage(const std::string& programFile, const std::string& zipBytes) {
  int fd = open(programFile.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  off_t programSize = 0;
  uint64_t packageSize = 0;
  // Cutting at programSize first drops any old package and trailer, so writing again replaces the
  // package rather than stacking a second one.
  bool ok = Locate(fd, programSize, packageSize) && ftruncate(fd, programSize) == 0;
  char trailer[kTrailer];
  uint64_t len = zipBytes.size();
  for (int i = 0; i < 8; ++i) trailer[i] = static_cast<char>((len >> (8 * i)) & 0xff);
  std::memcpy(trailer + 8, kMagic, 8);
  std::string tail = zipBytes + std::string(trailer, kTrailer);
  off_t off = programSize;
  size_t done = 0;
  while (ok && done < tail.size()) {
    ssize_t n = pwrite(fd, tail.data() + done, tail.size() - done, off);
    if (n <= 0) ok = false;
    else {
      done += static_cast<size_t>(n);
      off += n;
    }
  }
  ok = ok && fsync(fd) == 0;
  return close(fd) == 0 && ok;
}

}  // namespace platform
