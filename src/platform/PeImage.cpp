/*
 * Reads PE headers through ImageBytes, whose two sources check every range against their size
 * before copying. ReadPeMachine and ReadPeHeaders both start from the DOS header's e_lfanew.
 * ReadPeHeaders then reads the signature, file header and optional header into one buffer, bounds
 * every offset it derives against the image size, and fills PeHeaders. ReadPeSection needs that
 * PeHeaders' sectionTableOffset and sectionCount to read each entry. kNotPe means the bytes do not
 * fit the format, and kReadError means a read inside the size failed.
 */
#include "platform/PeImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Little-endian values are assembled byte by byte, so the result does not depend on the host's
// byte order or on alignment.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kLfanewAt = 0x3C;
constexpr size_t kFileHeaderSize = 20;  // after the 4-byte signature
constexpr uint64_t kSectionEntrySize = 40;

// The DOS header's "MZ" and e_lfanew.
PeRead ReadDosHeader(ImageBytes& src, uint64_t& peOffset) {
  uint8_t dos[kDosHeaderSize];
  if (src.Size() < sizeof(dos)) return PeRead::kNotPe;
  if (!src.Read(0, dos, sizeof(dos))) return PeRead::kReadError;
  if (dos[0] != 'M' || dos[1] != 'Z') return PeRead::kNotPe;
  // e_lfanew is passed on as the file gives it. Each caller checks it against the size.
  peOffset = Le32(dos + kLfanewAt);
  return PeRead::kOk;
}

}  // namespace

FdImageBytes::FdImageBytes(int fd) : fd_(fd) {
  struct stat st;
  // A failed fstat or an empty file leaves size_ at 0, so every Read of one byte or more is
  // refused.
  if (::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<uint64_t>(st.st_size);
}

bool FdImageBytes::Read(uint64_t off, void* buf, size_t n) {
  // off is known to be within size_ before size_ - off is taken, so off + n is never computed and
  // cannot overflow. Size 100, off 90, n 20 gives 20 > 10, which is refused.
  if (off > size_ || n > size_ - off) return false;
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    // pread may return fewer bytes than asked, so the loop advances and reads the rest. A 0 means
    // the end of the file came early.
    if (got <= 0) return false;  // an error, or the file shrank
    p += got;
    off += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool MemoryImageBytes::Read(uint64_t off, void* buf, size_t n) {
  if (off > size_ || n > size_ - off) return false;
  if (n) std::memcpy(buf, data_ + off, n);
  return true;
}

PeRead ReadPeMachine(ImageBytes& src, uint16_t& machine) {
  uint64_t peOffset = 0;
  const PeRead dos = ReadDosHeader(src, peOffset);
  if (dos != PeRead::kOk) return dos;
  const uint64_t size = src.Size();
  uint8_t head[6];  // "PE\0\0" and the machine
  // Bounded by subtraction, so a huge e_lfanew cannot overflow. An offset past the end, or fewer
  // than six bytes after it, is kNotPe rather than a read error.
  if (peOffset > size || size - peOffset < sizeof(head)) return PeRead::kNotPe;
  if (!src.Read(peOffset, head, sizeof(head))) return PeRead::kReadError;
  if (std::memcmp(head, "PE\0\0", 4) != 0) return PeRead::kNotPe;
  machine = Le16(head + 4);
  return PeRead::kOk;
}

PeRead ReadPeHeaders(ImageBytes& src, PeHeaders& out) {
  out = PeHeaders();
  uint64_t peOffset = 0;
  const PeRead dos = ReadDosHeader(src, peOffset);
  if (dos != PeRead::kOk) return dos;
  const uint64_t size = src.Size();
  // "PE\0\0", the file header, then the optional header's fixed part up to and including
  // the data directories' count (PE32+ needs 112 bytes), read at once.
  uint8_t hdr[4 + kFileHeaderSize + 112];
  // At least 26 bytes (signature, file header and the 2-byte magic) must follow e_lfanew, or the
  // image is kNotPe.
  if (peOffset < 4 || peOffset > size || size - peOffset < 4 + kFileHeaderSize + 2) return PeRead::kNotPe;
  // Near the end of the file fewer than the buffer's 136 bytes may exist. Only what is there is
  // read and the rest stays zeroed, so the magic can be judged before the shortfall is checked
  // below.
  const size_t avail = static_cast<size_t>(std::min<uint64_t>(sizeof(hdr), size - peOffset));
  std::memset(hdr, 0, sizeof(hdr));
  if (!src.Read(peOffset, hdr, avail)) return PeRead::kReadError;
  if (std::memcmp(hdr, "PE\0\0", 4) != 0) return PeRead::kNotPe;
  const uint8_t* coff = hdr + 4;
  const uint16_t sections = Le16(coff + 2);
  const uint16_t optSize = Le16(coff + 16);
  const uint64_t opt = peOffset + 4 + kFileHeaderSize;
  const uint8_t* o = hdr + 4 + kFileHeaderSize;
  const uint16_t magic = Le16(o);
  bool plus;
  if (magic == pe::kMagicPe32) plus = false;
  else if (magic == pe::kMagicPe32Plus) plus = true;
  else return PeRead::kNotPe;
  // NumberOfRvaAndSizes lies 92 bytes into a PE32 optional header and 108 into a PE32+ one. The
  // data directories begin 4 bytes after it.
  const uint64_t countField = plus ? 108 : 92;
  const uint64_t dirStart = plus ? 112 : 96;
  // The optional header must reach the directories, end inside the file, and have been read in
  // full up to them. For PE32+ that means avail of at least 4 + 20 + 112 = 136.
  if (optSize < dirStart || opt + optSize > size || avail < 4 + kFileHeaderSize + dirStart)
    return PeRead::kNotPe;
  const uint32_t dirCount = Le32(o + countField);
  // The section table must lie inside the file.
  const uint64_t sectionTable = opt + optSize;
  // sections is at most 65535, so the product with 40 cannot overflow. sectionTable itself is
  // already bounded by size through the check on opt + optSize.
  if (sectionTable + uint64_t{sections} * kSectionEntrySize > size) return PeRead::kNotPe;
  out.peOffset = peOffset;
  out.machine = Le16(coff);
  out.sectionCount = sections;
  out.optionalHeaderSize = optSize;
  out.magic = magic;
  out.sizeOfHeaders = Le32(o + 60);
  // CheckSum sits 64 bytes into the optional header in both formats.
  out.checksumOffset = opt + 64;
  // Directory entries are 8 bytes each, so the certificate entry at index 4 is 32 bytes past the
  // directories' start.
  out.certDirOffset = opt + dirStart + 4 * 8;  // the fifth directory
  out.sectionTableOffset = sectionTable;
  // Without a fifth directory (or when the optional header is too short to hold it)
  // there is no certificate table.
  if (dirCount < 5 || optSize < dirStart + 5 * 8) return PeRead::kOk;
  uint8_t dir[8];
  if (!src.Read(out.certDirOffset, dir, sizeof(dir))) return PeRead::kReadError;
  out.hasCertDir = true;
  out.certTableOffset = Le32(dir);
  out.certTableSize = Le32(dir + 4);
  return PeRead::kOk;
}

PeRead ReadPeSection(ImageBytes& src, const PeHeaders& headers, uint16_t i, PeSection& out) {
  // The index is checked against the count ReadPeHeaders read. The table's bounds were checked
  // there, so a failed read here is a source error.
  if (i >= headers.sectionCount) return PeRead::kNotPe;
  uint8_t sh[kSectionEntrySize];
  if (!src.Read(headers.sectionTableOffset + uint64_t{i} * kSectionEntrySize, sh, sizeof(sh)))
    return PeRead::kReadError;
  // SizeOfRawData lies at byte 16 and PointerToRawData at byte 20 of the 40-byte entry. Both are
  // returned as given, unchecked against the file.
  out.rawSize = Le32(sh + 16);
  out.rawOffset = Le32(sh + 20);
  return PeRead::kOk;
}

}  // namespace platform
