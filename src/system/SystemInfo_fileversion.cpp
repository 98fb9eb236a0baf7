// The version of a program file: a PE image's version block, or the version record our
// own program carries.
#include "system/SystemInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/Owned.h"

namespace FuntionImpl {

namespace {

// Our program's version record. FileVersionText finds it by its marker in the program
// file, the way Windows finds a version block in a PE image; the marker is taken from
// this record at run time so that it occurs only once in the file.
struct VersionRecord {
  char marker[16];
  char text[32];
};
__attribute__((used)) const VersionRecord kVersionRecord = {"VX-FILE-VERSION", VX_VERSION_TEXT};

uint32_t ReadLe32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::string FormatVersion(unsigned a, unsigned b, unsigned c, unsigned d) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u", a, b, c, d);
  return buf;
}

// VS_VERSIONINFO in a PE image: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding
// to 32 bits, then VS_FIXEDFILEINFO (signature 0xFEEF04BD, struct version, file version
// MS, file version LS, ...).
std::string PeFileVersion(const std::string& bytes) {
  static const char kKey[] = "VS_VERSION_INFO";
  std::string key;
  for (const char* p = kKey; *p; ++p) {
    key += *p;
    key += '\0';
  }
  key.append(2, '\0');
  const size_t kFixedOffset = 40, kFixedSize = 52;
  for (size_t pos = bytes.find(key); pos != std::string::npos; pos = bytes.find(key, pos + 1)) {
    if (pos < 6) continue;
    size_t start = pos - 6;
    if (start + kFixedOffset + kFixedSize > bytes.size()) continue;
    unsigned valueLength = static_cast<unsigned char>(bytes[start + 2]) |
                           static_cast<unsigned char>(bytes[start + 3]) << 8;
    if (valueLength != kFixedSize) continue;
    size_t fixed = start + kFixedOffset;
    if (ReadLe32(bytes, fixed) != 0xFEEF04BDu) continue;
    uint32_t ms = ReadLe32(bytes, fixed + 8), ls = ReadLe32(bytes, fixed + 12);
    return FormatVersion(ms >> 16, ms & 0xffff, ls >> 16, ls & 0xffff);
  }
  return std::string();
}

// Four dot-separated numbers of at most 16 bits each, as a version block holds them.
bool ParseVersionText(const char* text, size_t max, unsigned parts[4]) {
  size_t i = 0;
  for (int p = 0; p < 4; ++p) {
    if (p > 0) {
      if (i >= max || text[i] != '.') return false;
      ++i;
    }
    unsigned long n = 0;
    size_t digits = 0;
    while (i < max && text[i] >= '0' && text[i] <= '9' && digits < 6) {
      n = n * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || n > 0xffff) return false;
    parts[p] = static_cast<unsigned>(n);
  }
  return i < max && text[i] == '\0';
}

std::string RecordFileVersion(const std::string& bytes) {
  const volatile char* m = kVersionRecord.marker;
  std::string marker;
  for (size_t i = 0; i < sizeof(kVersionRecord.marker); ++i) marker += m[i];
  for (size_t pos = bytes.find(marker); pos != std::string::npos;
       pos = bytes.find(marker, pos + 1)) {
    size_t text = pos + marker.size();
    if (text >= bytes.size()) break;
    unsigned parts[4];
    size_t max = std::min(sizeof(kVersionRecord.text), bytes.size() - text);
    if (ParseVersionText(bytes.data() + text, max, parts))
      return FormatVersion(parts[0], parts[1], parts[2], parts[3]);
  }
  return std::string();
}

}  // namespace

// ---- File version

std::string FileVersionTextFromBytes(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return PeFileVersion(bytes);
  return RecordFileVersion(bytes);
}

std::string FileVersionText(const std::string& path) {
  // The program file is megabytes long (and its package with it): read whole, it was the
  // largest allocation of a run. It is searched a window at a time, each window starting
  // with the last bytes of the one before, more than a version block or record spans, so
  // that one across the seam is whole in the next window.
  constexpr size_t kChunk = 1 << 20, kOverlap = 256;
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::string();
  std::string window, chunk(kChunk, '\0');
  bool first = true, pe = false;
  for (;;) {
    const ssize_t n = read(fd.get(), &chunk[0], chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string();
    if (n == 0) break;
    window.append(chunk.data(), static_cast<size_t>(n));
    if (first) pe = window.size() >= 2 && window[0] == 'M' && window[1] == 'Z';
    first = false;
    const std::string version = pe ? PeFileVersion(window) : RecordFileVersion(window);
    if (!version.empty()) return version;
    if (window.size() > kOverlap) window.erase(0, window.size() - kOverlap);
  }
  return std::string();
}

}  // namespace FuntionImpl
