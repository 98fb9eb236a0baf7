// The headers of a PE image (a Windows program file), read from outside input: the DOS
// header and its e_lfanew, the "PE\0\0" signature, the file header, the optional
// header's magic, CheckSum field, SizeOfHeaders and certificate-table directory entry,
// and the section table. Every read is checked against the image's size; nothing here
// trusts an offset or a count the file gives.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Where the bytes of an image come from: a file, a buffer, the written part of a file.
class ImageBytes {
 public:
  virtual ~ImageBytes() = default;
  virtual uint64_t Size() const = 0;
  // Exactly n bytes at off; false when they cannot be read.
  virtual bool Read(uint64_t off, void* buf, size_t n) = 0;
};

// A descriptor the caller keeps, read with pread (its offset is left alone); its size as
// fstat gives it when made.
class FdImageBytes : public ImageBytes {
 public:
  explicit FdImageBytes(int fd);
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t off, void* buf, size_t n) override;

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Bytes in memory.
class MemoryImageBytes : public ImageBytes {
 public:
  MemoryImageBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t off, void* buf, size_t n) override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Machine values of the file header.
namespace pe {
constexpr uint16_t kMachineI386 = 0x014c;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kMachineArm64 = 0xaa64;
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
}  // namespace pe

// kNotPe: the bytes are not (enough of) a PE image; kReadError: a read inside the
// image's size failed (a file error, or a part not written yet).
enum class PeRead { kOk, kNotPe, kReadError };

// The machine of the file header: "MZ", and "PE\0\0" followed by the machine where
// e_lfanew points. Nothing after the machine is read: an image whose later headers are
// unusable still names its machine.
PeRead ReadPeMachine(ImageBytes& src, uint16_t& machine);

// The headers that place an image's parts, for an image with a PE32 or PE32+ optional
// header that lies inside the file, and a section table inside the file.
struct PeHeaders {
  uint64_t peOffset = 0;  // e_lfanew: where "PE\0\0" is (at least 4)
  uint16_t machine = 0;
  uint16_t sectionCount = 0;
  uint16_t optionalHeaderSize = 0;
  uint16_t magic = 0;  // pe::kMagicPe32 or pe::kMagicPe32Plus
  uint64_t sizeOfHeaders = 0;
  uint64_t checksumOffset = 0;      // of the optional header's 4-byte CheckSum field
  uint64_t certDirOffset = 0;       // of the certificate-table directory entry (8 bytes)
  uint64_t sectionTableOffset = 0;  // sectionCount entries of 40 bytes, inside the file
  // The certificate-table directory entry as the file gives it (not checked against the
  // file: that is its reader's judgement); both 0 when the optional header has no such
  // entry (hasCertDir false) or the entry is empty.
  bool hasCertDir = false;
  uint32_t certTableOffset = 0;
  uint32_t certTableSize = 0;
};
PeRead ReadPeHeaders(ImageBytes& src, PeHeaders& out);

// One entry of the section table (i < sectionCount): where its raw data lies in the file
// as the entry gives it.
struct PeSection {
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
};
PeRead ReadPeSection(ImageBytes& src, const PeHeaders& headers, uint16_t i, PeSection& out);

}  // namespace platform
