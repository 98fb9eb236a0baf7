// The signed image: its layout, where the signature lies in its certificate table, and
// its Authenticode digest, from the whole file or fed while the file arrives.
#include <algorithm>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "platform/AuthenticodeParts.h"
#include "platform/SslHandles.h"

namespace platform {

using namespace wintrust;

namespace authenticode {

namespace {

// The first `available` bytes of a file of `size` bytes that is still being written: a
// read past them fails with `beyond` set.
class WrittenPrefixSource : public ByteSource {
 public:
  WrittenPrefixSource(int fd, const uint8_t* data, uint64_t available, uint64_t size)
      : fd_(fd), data_(data), available_(std::min(available, size)), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t off, void* buf, size_t n) override {
    if (off > available_ || n > available_ - off) {
      beyond = true;
      return false;
    }
    if (data_) {
      if (n) std::memcpy(buf, data_ + off, n);
      return true;
    }
    return ReadAt(fd_, off, buf, n, error);
  }
  bool beyond = false;

 private:
  int fd_;
  const uint8_t* data_;
  uint64_t available_, size_;
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The Authenticode image hash covers the whole file before the certificate table,
// without the CheckSum field and the certificate-table directory entry. Feeds the file's
// bytes [at, at + n) less those.
bool FeedImage(EVP_MD_CTX* ctx, const PeLayout& pe, uint64_t at, const uint8_t* data, size_t n) {
  struct Range { uint64_t from, to; };
  const Range ranges[] = {{0, pe.checksumOffset},
                          {pe.checksumOffset + 4, pe.certDirOffset},
                          {pe.certDirOffset + 8, pe.certTableOffset}};
  const uint64_t end = at + n;
  for (const Range& r : ranges) {
    const uint64_t from = std::max(r.from, at), to = std::min(r.to, end);
    if (from < to && EVP_DigestUpdate(ctx, data + (from - at), static_cast<size_t>(to - from)) != 1)
      return false;
  }
  return true;
}

bool FinalDigest(EVP_MD_CTX* ctx, std::string& out) {
  unsigned char md_value[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, md_value, &len) != 1) return false;
  out.assign(reinterpret_cast<const char*>(md_value), len);
  return true;
}

ImageLayoutRead LayoutOfPrefix(WrittenPrefixSource& src, uint64_t available, ImageDigestLayout& out) {
  PeLayout pe;
  const PeVerdict v = ReadPeLayout(src, pe);
  if (v == PeVerdict::kSigned) {
    out = pe;
    return ImageLayoutRead::kKnown;
  }
  // Headers not all written yet; once the whole file is there the answer is final.
  if (v == PeVerdict::kReadError && src.beyond && available < src.Size()) return ImageLayoutRead::kNeedMore;
  return ImageLayoutRead::kNone;
}

}  // namespace

// The layout of a signed image; the certificate table's and the sections' placement is
// judged here, the headers are read by the PE reader.
PeVerdict ReadPeLayout(ByteSource& src, PeLayout& out) {
  PeHeaders h;
  switch (ReadPeHeaders(src, h)) {
    case PeRead::kOk: break;
    case PeRead::kNotPe: return PeVerdict::kNotPe;
    case PeRead::kReadError: return PeVerdict::kReadError;
  }
  const uint64_t size = src.Size();
  out.checksumOffset = h.checksumOffset;
  out.certDirOffset = h.certDirOffset;
  if (!h.hasCertDir) return PeVerdict::kUnsigned;
  out.certTableOffset = h.certTableOffset;
  out.certTableSize = h.certTableSize;
  if (out.certTableOffset == 0 && out.certTableSize == 0) return PeVerdict::kUnsigned;
  // The certificate table is the file's last part (the hash covers everything before
  // it), after the headers, and holds at least one WIN_CERTIFICATE header. Its entries
  // are quadword aligned: the table starts on a multiple of 8 and its size is one.
  if (out.certTableOffset < out.certDirOffset + 8 || out.certTableSize < 8 ||
      out.certTableOffset > size || out.certTableSize != size - out.certTableOffset ||
      out.certTableOffset % 8 != 0 || out.certTableSize % 8 != 0)
    return PeVerdict::kBadCertTable;
  // Bytes the loader maps must be covered by the hash: no header or section data may
  // reach into the unhashed certificate table.
  const uint64_t sectionTableEnd = h.sectionTableOffset + uint64_t{h.sectionCount} * 40;
  if (std::min<uint64_t>(h.sizeOfHeaders, size) > out.certTableOffset ||
      sectionTableEnd > out.certTableOffset)
    return PeVerdict::kUnhashedSection;
  for (uint16_t i = 0; i < h.sectionCount; ++i) {
    PeSection section;
    if (ReadPeSection(src, h, i, section) != PeRead::kOk) return PeVerdict::kReadError;
    if (section.rawSize != 0 && uint64_t{section.rawOffset} + section.rawSize > out.certTableOffset)
      return PeVerdict::kUnhashedSection;
  }
  return PeVerdict::kSigned;
}

// Walks the whole certificate table: every entry is a WIN_CERTIFICATE whose length
// counts its 8-byte header and stays inside the table, and the next entry starts at the
// next multiple of 8. The signature is the first revision 2.0 PKCS#7 SignedData entry;
// entries of other kinds before or after it are allowed but must be well formed too.
TableVerdict FindSignature(ByteSource& src, const PeLayout& pe, uint64_t& entryOffset,
                           uint64_t& entryLength) {
  // Headers are read through a window, so a table of many small entries costs few reads.
  std::unique_ptr<uint8_t[]> window(new uint8_t[1 << 16]);
  uint64_t windowStart = 0, windowLength = 0;
  bool found = false;
  for (uint64_t at = 0; at < pe.certTableSize;) {
    // The table's size is a multiple of 8 and so is `at`: a whole header is left.
    if (at < windowStart || at + 8 > windowStart + windowLength) {
      windowStart = at;
      windowLength = std::min<uint64_t>(pe.certTableSize - at, 1 << 16);
      if (!src.Read(pe.certTableOffset + at, window.get(), static_cast<size_t>(windowLength)))
        return TableVerdict::kReadError;
    }
    const uint8_t* wc = window.get() + (at - windowStart);
    const uint64_t length = Le32(wc);
    if (length < 8 || length > pe.certTableSize - at) return TableVerdict::kMalformed;
    if (!found && Le16(wc + 4) == 0x0200 && Le16(wc + 6) == 0x0002) {
      found = true;
      entryOffset = pe.certTableOffset + at;
      entryLength = length;
    }
    at += (length + 7) & ~uint64_t{7};
  }
  return found ? TableVerdict::kFound : TableVerdict::kNoSignature;
}

bool HashImage(ByteSource& src, const PeLayout& pe, const EVP_MD* md, std::string& out) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[1 << 16]);
  for (uint64_t off = 0; off < pe.certTableOffset;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(pe.certTableOffset - off, 1 << 16));
    if (!src.Read(off, buf.get(), n)) return false;
    if (!FeedImage(ctx.get(), pe, off, buf.get(), n)) return false;
    off += n;
  }
  return FinalDigest(ctx.get(), out);
}

}  // namespace authenticode

using namespace authenticode;

ImageLayoutRead ReadImageDigestLayout(int fd, uint64_t available, uint64_t size, ImageDigestLayout& out) {
  WrittenPrefixSource src(fd, nullptr, available, size);
  return LayoutOfPrefix(src, available, out);
}

ImageLayoutRead ReadImageDigestLayout(const uint8_t* data, uint64_t available, uint64_t size,
                                      ImageDigestLayout& out) {
  WrittenPrefixSource src(-1, data, available, size);
  return LayoutOfPrefix(src, available, out);
}

ImageDigestFeed::ImageDigestFeed(const ImageDigestLayout& layout) : layout_(layout), ctx_(EVP_MD_CTX_new()) {
  ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

bool ImageDigestFeed::Update(const uint8_t* data, size_t n) {
  if (fed_ < layout_.certTableOffset)
    ok_ = ok_ && FeedImage(ctx_.get(), layout_, fed_, data, n);
  fed_ += n;
  return ok_;
}

std::string ImageDigestFeed::Final() {
  std::string out;
  if (!ok_ || fed_ < layout_.certTableOffset || !FinalDigest(ctx_.get(), out)) return std::string();
  ok_ = false;  // a context is finalised once
  return out;
}

}  // namespace platform
