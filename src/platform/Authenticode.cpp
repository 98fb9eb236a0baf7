#include "platform/Authenticode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/PeImage.h"
#include "platform/SslHandles.h"
#include "platform/Text.h"

namespace platform {

using namespace wintrust;

namespace {

// ---------------------------------------------------------------------------------------
// Byte sources: the file (read piecewise, installers are large) or a buffer in memory.

// A failed Read sets `error` (a Win32 error) where it knows more than a read fault.
class ByteSource : public ImageBytes {
 public:
  uint32_t error = ERROR_READ_FAULT;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t off, void* buf, size_t n) override {
    if (off > size_ || n > size_ - off) return false;
    if (n) std::memcpy(buf, data_ + off, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

uint32_t Win32ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    default: return ERROR_READ_FAULT;
  }
}

// Exactly n bytes at off through pread; false (with `error` set) when they cannot be read.
bool ReadAt(int fd, uint64_t off, void* buf, size_t n, uint32_t& error) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(off));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // an error, or the file shrank under us
      error = got < 0 ? Win32ErrorFromErrno(errno) : ERROR_READ_FAULT;
      return false;
    }
    p += got;
    off += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

class FileSource : public ByteSource {
 public:
  bool Open(const std::string& path) {
    // O_NONBLOCK: a FIFO at the path must not block the open; it is refused below.
    owned_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!owned_) {
      error = Win32ErrorFromErrno(errno);
      return false;
    }
    return Use(owned_.get());
  }
  // Reads through a descriptor the caller keeps (pread only: its offset is left alone).
  bool Use(int fd) {
    fd_ = fd;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      error = Win32ErrorFromErrno(errno);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {  // a folder or a device is not a file to verify
      error = ERROR_ACCESS_DENIED;
      return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
  }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t off, void* buf, size_t n) override {
    if (off > size_ || n > size_ - off) return false;
    return ReadAt(fd_, off, buf, n, error);
  }

 private:
  UniqueFd owned_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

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

// ---------------------------------------------------------------------------------------
// The PE reader.

using PeLayout = ImageDigestLayout;

enum class PeVerdict { kSigned, kUnsigned, kNotPe, kBadCertTable, kReadError, kUnhashedSection };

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

// Where the signature is in the certificate table.
enum class TableVerdict { kFound, kNoSignature, kMalformed, kReadError };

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

// ---------------------------------------------------------------------------------------
// OpenSSL helpers.

// One DER element: tag byte, definite length; false when it does not fit the buffer.
bool ReadDer(const uint8_t* p, size_t len, uint8_t& tag, size_t& header, size_t& content) {
  if (len < 2) return false;
  tag = p[0];
  if ((tag & 0x1f) == 0x1f) return false;  // high tag numbers never occur here
  size_t n = p[1];
  size_t h = 2;
  if (n & 0x80) {
    size_t bytes = n & 0x7f;
    if (bytes == 0 || bytes > 4 || len < 2 + bytes) return false;  // no indefinite form
    n = 0;
    for (size_t i = 0; i < bytes; ++i) n = (n << 8) | p[2 + i];
    h += bytes;
  }
  if (n > len - h) return false;
  header = h;
  content = n;
  return true;
}

// A DER element's header: the tag and the definite length in its shortest form.
std::string DerHeader(uint8_t tag, size_t length) {
  std::string h(1, static_cast<char>(tag));
  if (length < 0x80) {
    h += static_cast<char>(length);
    return h;
  }
  std::string bytes;
  for (size_t n = length; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
  h += static_cast<char>(0x80 | bytes.size());
  return h + bytes;
}

// A SignedData's certificate set may hold, besides certificates, the other
// CertificateChoices ([0] to [3]: extended, attribute and other-format certificates);
// public time-stamping services add an attribute certificate. OpenSSL's PKCS#7 parser
// refuses them, and its CMS parser, which takes them, refuses the Authenticode content
// (a SEQUENCE where CMS wants an OCTET STRING). Nothing here judges those entries and
// no signer signs the certificate set, so they are dropped before the PKCS#7 parser
// sees the signature. False, with `out` untouched, when there is nothing to drop or the
// DER is not laid out as expected (the parser then judges it as it is).
bool DropNonCertificates(const std::string& der, std::string& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(der.data());
  uint8_t tag;
  size_t h, n;
  // ContentInfo { contentType, [0] { SignedData { version, digestAlgorithms,
  // contentInfo, [0] certificates OPTIONAL, ... } } }
  if (!ReadDer(p, der.size(), tag, h, n) || tag != 0x30) return false;
  const uint8_t* ci = p + h;
  const size_t ciLen = n;
  size_t oh, on;
  if (!ReadDer(ci, ciLen, tag, oh, on) || tag != 0x06) return false;
  const uint8_t* explicit0 = ci + oh + on;
  size_t eh, en;
  if (!ReadDer(explicit0, ciLen - oh - on, tag, eh, en) || tag != 0xa0) return false;
  size_t sh, sn;
  if (!ReadDer(explicit0 + eh, en, tag, sh, sn) || tag != 0x30) return false;
  const uint8_t* sd = explicit0 + eh + sh;
  size_t pos = 0;
  for (uint8_t want : {uint8_t{0x02}, uint8_t{0x31}, uint8_t{0x30}}) {
    size_t fh, fn;
    if (!ReadDer(sd + pos, sn - pos, tag, fh, fn) || tag != want) return false;
    pos += fh + fn;
  }
  size_t ch, cn;
  if (!ReadDer(sd + pos, sn - pos, tag, ch, cn) || tag != 0xa0) return false;
  std::string kept;
  bool dropped = false;
  for (size_t c = 0; c < cn;) {
    size_t xh, xn;
    if (!ReadDer(sd + pos + ch + c, cn - c, tag, xh, xn)) return false;
    if (tag >= 0xa0 && tag <= 0xa3) dropped = true;
    else kept.append(reinterpret_cast<const char*>(sd + pos + ch + c), xh + xn);
    c += xh + xn;
  }
  if (!dropped) return false;
  std::string signedData(reinterpret_cast<const char*>(sd), pos);
  signedData += DerHeader(0xa0, kept.size()) + kept;
  signedData.append(reinterpret_cast<const char*>(sd + pos + ch + cn), sn - pos - ch - cn);
  signedData = DerHeader(0x30, signedData.size()) + signedData;
  std::string content(reinterpret_cast<const char*>(ci), oh + on);
  content += DerHeader(0xa0, signedData.size()) + signedData;
  out = DerHeader(0x30, content.size()) + content;
  return true;
}

bool ObjIs(const ASN1_OBJECT* obj, const char* dotted) {
  if (!obj) return false;
  ObjPtr want(OBJ_txt2obj(dotted, 1));
  return want && OBJ_cmp(obj, want.get()) == 0;
}

const char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
const char kSpcPeImageData[] = "1.3.6.1.4.1.311.2.1.15";
const char kSpcRfc3161Timestamp[] = "1.3.6.1.4.1.311.3.3.1";

// The Authenticode indirect data: the signed bytes (the SEQUENCE's content, without its
// tag and length, which is what the messageDigest attribute covers), the digest
// algorithm and the signed image digest.
struct IndirectData {
  std::string signedBytes;
  const EVP_MD* md = nullptr;
  std::string digest;
};

uint32_t ReadIndirectData(PKCS7* p7, IndirectData& out) {
  PKCS7* content = p7->d.sign->contents;
  if (!content || !ObjIs(content->type, kSpcIndirectData)) return CRYPT_E_BAD_MSG;
  ASN1_TYPE* other = content->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return CRYPT_E_BAD_MSG;
  const uint8_t* der = ASN1_STRING_get0_data(other->value.sequence);
  const size_t derLen = static_cast<size_t>(ASN1_STRING_length(other->value.sequence));
  uint8_t tag;
  size_t h, n;
  if (!der || !ReadDer(der, derLen, tag, h, n) || tag != 0x30) return CRYPT_E_BAD_MSG;
  const uint8_t* body = der + h;
  const size_t bodyLen = n;
  out.signedBytes.assign(reinterpret_cast<const char*>(body), bodyLen);
  // SpcAttributeTypeAndOptionalValue: it must describe PE image data.
  size_t h1, n1;
  if (!ReadDer(body, bodyLen, tag, h1, n1) || tag != 0x30) return CRYPT_E_BAD_MSG;
  {
    const uint8_t* q = body + h1;
    size_t h2, n2;
    if (!ReadDer(q, n1, tag, h2, n2) || tag != 0x06) return CRYPT_E_BAD_MSG;
    const unsigned char* oidp = q;
    ObjPtr oid(d2i_ASN1_OBJECT(nullptr, &oidp, static_cast<long>(h2 + n2)));
    if (!oid) return CRYPT_E_BAD_MSG;
    if (!ObjIs(oid.get(), kSpcPeImageData)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  // DigestInfo.
  const uint8_t* di = body + h1 + n1;
  const size_t diLen = bodyLen - h1 - n1;
  size_t h3, n3;
  if (!ReadDer(di, diLen, tag, h3, n3) || tag != 0x30) return CRYPT_E_BAD_MSG;
  const unsigned char* dip = di;
  SigPtr sig(d2i_X509_SIG(nullptr, &dip, static_cast<long>(h3 + n3)));
  if (!sig) return CRYPT_E_BAD_MSG;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(sig.get(), &alg, &digest);
  const ASN1_OBJECT* algObj = nullptr;
  X509_ALGOR_get0(&algObj, nullptr, nullptr, alg);
  // The algorithms signing tools offer for the image hash.
  switch (OBJ_obj2nid(algObj)) {
    case NID_md5: out.md = EVP_md5(); break;
    case NID_sha1: out.md = EVP_sha1(); break;
    case NID_sha256: out.md = EVP_sha256(); break;
    case NID_sha384: out.md = EVP_sha384(); break;
    case NID_sha512: out.md = EVP_sha512(); break;
    default: return CRYPT_E_UNKNOWN_ALGO;
  }
  if (!digest || ASN1_STRING_length(digest) != EVP_MD_get_size(out.md)) return CRYPT_E_BAD_MSG;
  out.digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                    static_cast<size_t>(ASN1_STRING_length(digest)));
  return kOk;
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


std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return std::string();
  return platform::LowerHex(md, len);
}

std::string NormalFingerprint(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return s;
}

bool IsDistrusted(X509* cert, const std::vector<std::string>& distrust) {
  if (distrust.empty() || !cert) return false;
  const std::string fp = Fingerprint(cert);
  for (const std::string& d : distrust)
    if (!fp.empty() && NormalFingerprint(d) == fp) return true;
  return false;
}

// SHA-256 of the certificate's SubjectPublicKeyInfo as encoded in it.
std::string KeySha256(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  const BytesPtr owned(der);
  if (len <= 0 || !der) return std::string();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(len), md, &mdLen, EVP_sha256(), nullptr) == 1;
  return ok ? platform::LowerHex(md, mdLen) : std::string();
}

// The subject on one line for the log: RFC 2253, UTF-8 kept, control characters escaped.
std::string SubjectLine(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return std::string();
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The subject's common name in UTF-8; empty when it has none.
std::string CommonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return std::string();
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  const BytesPtr owned(utf8);
  return n > 0 && utf8 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
}

// Whether the signer is the configured publisher (always, when none is configured).
bool IsPublisher(X509* signer, const std::string& keySha256, const TrustConfig& config) {
  if (!config.publisherKeys.empty() &&
      std::none_of(config.publisherKeys.begin(), config.publisherKeys.end(),
                   [&](const std::string& k) { return NormalFingerprint(k) == keySha256; }))
    return false;
  return config.publisherName.empty() || CommonName(signer) == config.publisherName;
}

// The anchors: the system's store when asked for, plus the configured PEM certificates.
StorePtr MakeStore(const TrustConfig& config) {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  if (config.useSystemStore) X509_STORE_set_default_paths(store.get());
  if (!config.extraAnchorsPem.empty()) {
    BioPtr bio(BIO_new_mem_buf(config.extraAnchorsPem.data(),
                               static_cast<int>(config.extraAnchorsPem.size())));
    while (bio) {
      X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!cert) break;
      X509_STORE_add_cert(store.get(), cert.get());  // takes its own reference
    }
    ERR_clear_error();
  }
  return store;
}

bool AsnTimeToUnix(const ASN1_TIME* t, time_t& out) {
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  out = timegm(&tm);
  return true;
}

// The message imprint of an RFC 3161 token: the digest of `data` with the token's
// algorithm, which must carry no parameters.
bool ImprintMatches(TS_TST_INFO* info, const ASN1_OCTET_STRING* data) {
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  X509_ALGOR* alg = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  ASN1_OCTET_STRING* want = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  if (!alg || !want) return false;
  const ASN1_OBJECT* algObj = nullptr;
  int paramType = V_ASN1_UNDEF;
  const void* param = nullptr;
  X509_ALGOR_get0(&algObj, &paramType, &param, alg);
  if (param && paramType != V_ASN1_NULL) return false;
  const EVP_MD* md = EVP_get_digestbyobj(algObj);
  unsigned char got[EVP_MAX_MD_SIZE];
  unsigned int gotLen = 0;
  if (!md || EVP_Digest(ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data)),
                        got, &gotLen, md, nullptr) != 1)
    return false;
  return ASN1_STRING_length(want) == static_cast<int>(gotLen) &&
         std::memcmp(ASN1_STRING_get0_data(want), got, gotLen) == 0;
}

// The token's signer must be the certificate its ESS signing-certificate attribute
// (version 1 or 2) names, and the rest of that chain any other certificates it names.
bool SigningCertificateMatches(CMS_SignerInfo* si, STACK_OF(X509)* chain) {
  using EssPtr = Owned<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free>;
  using EssV2Ptr = Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
  EssPtr v1;
  EssV2Ptr v2;
  if (auto* s = static_cast<ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
          si, OBJ_nid2obj(NID_id_smime_aa_signingCertificate), -3, V_ASN1_SEQUENCE))) {
    const unsigned char* p = ASN1_STRING_get0_data(s);
    v1.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, ASN1_STRING_length(s)));
    if (!v1) return false;
  }
  if (auto* s = static_cast<ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
          si, OBJ_nid2obj(NID_id_smime_aa_signingCertificateV2), -3, V_ASN1_SEQUENCE))) {
    const unsigned char* p = ASN1_STRING_get0_data(s);
    v2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(s)));
    if (!v2) return false;
  }
  return OSSL_ESS_check_signing_certs(v1.get(), v2.get(), chain, 1) == 1;
}

// An RFC 3161 timestamp countersignature over the signer's signature value. Returns
// kOk with `when` set when a valid one is present, TRUST_E_NOSIGNATURE when there is
// none, TRUST_E_TIME_STAMP when one is present but does not verify.
//
// The token is read with the CMS parser: public time-stamping services put an
// attribute certificate in its certificate set, which the PKCS#7 parser (and so
// TS_RESP_verify_token) refuses. The checks are those of TS_RESP_verify_token with
// version, signature and data: one signer, found among the token's certificates and
// named by its signing-certificate attribute, chaining to a trusted root for time
// stamping at the stamped time; the signature over the TSTInfo; version 1; the
// imprint of the signature value.
uint32_t ReadTimestamp(PKCS7_SIGNER_INFO* si, const TrustConfig& config, time_t& when) {
  STACK_OF(X509_ATTRIBUTE)* unauth = PKCS7_get_attributes(si);
  ObjPtr tsOid(OBJ_txt2obj(kSpcRfc3161Timestamp, 1));
  if (!unauth || !tsOid) return TRUST_E_NOSIGNATURE;
  const int idx = X509at_get_attr_by_OBJ(unauth, tsOid.get(), -1);
  if (idx < 0) return TRUST_E_NOSIGNATURE;
  X509_ATTRIBUTE* attr = X509at_get_attr(unauth, idx);
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
  const ASN1_OCTET_STRING* sigValue = si->enc_digest;
  if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence || !sigValue)
    return TRUST_E_TIME_STAMP;
  const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
  CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
  if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed ||
      OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo)
    return TRUST_E_TIME_STAMP;
  ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(token.get());
  if (!content || !*content || sk_CMS_SignerInfo_num(infos) != 1) return TRUST_E_TIME_STAMP;
  const unsigned char* q = ASN1_STRING_get0_data(*content);
  TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, ASN1_STRING_length(*content)));
  if (!info || TS_TST_INFO_get_version(info.get()) != 1 || !ImprintMatches(info.get(), sigValue))
    return TRUST_E_TIME_STAMP;
  time_t stampedAt = 0;
  if (!AsnTimeToUnix(TS_TST_INFO_get_time(info.get()), stampedAt)) return TRUST_E_TIME_STAMP;

  // The signature over the content; the signer's certificate is judged below.
  if (CMS_verify(token.get(), nullptr, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return TRUST_E_TIME_STAMP;
  Owned<STACK_OF(X509), FreeX509StackShallow> signers(CMS_get0_signers(token.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return TRUST_E_TIME_STAMP;
  X509* tsa = sk_X509_value(signers.get(), 0);

  // The authority's certificate must have been valid when it stamped, not necessarily
  // today (the signature verified here proves the stamp was made with its key).
  StorePtr store = MakeStore(config);
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  Owned<STACK_OF(X509), FreeX509Stack> certs(CMS_get1_certs(token.get()));
  if (!store || !ctx) return TRUST_E_SYSTEM_ERROR;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), tsa, certs.get()) != 1)
    return TRUST_E_SYSTEM_ERROR;
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_TIMESTAMP_SIGN);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), stampedAt);
  if (X509_verify_cert(ctx.get()) != 1) return TRUST_E_TIME_STAMP;
  if (!SigningCertificateMatches(sk_CMS_SignerInfo_value(infos, 0),
                                 X509_STORE_CTX_get0_chain(ctx.get())))
    return TRUST_E_TIME_STAMP;
  when = stampedAt;
  return kOk;
}

// The signer's signature. With authenticated attributes (the usual case) their
// messageDigest must be the digest of the indirect data and the signature covers their
// DER encoding; without, the signature covers the indirect data itself. Done by hand
// rather than through PKCS7_verify, whose memory-BIO path leaks on malformed input.
uint32_t VerifySigner(PKCS7_SIGNER_INFO* si, X509* signer, const std::string& content,
                      const char* contentType) {
  const EVP_MD* md = si->digest_alg ? EVP_get_digestbyobj(si->digest_alg->algorithm) : nullptr;
  EVP_PKEY* key = X509_get0_pubkey(signer);
  if (!md) return CRYPT_E_UNKNOWN_ALGO;
  if (!key || !si->enc_digest) return NTE_BAD_SIGNATURE;
  std::string signedData;
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_signed_attributes(si);
  if (sk_X509_ATTRIBUTE_num(attrs) > 0) {
    // Signed attributes name the signed content's type: exactly one single-valued
    // attribute. (A countersignature has no content type of its own.)
    if (contentType) {
      const int at = X509at_get_attr_by_NID(attrs, NID_pkcs9_contentType, -1);
      if (at < 0 || X509at_get_attr_by_NID(attrs, NID_pkcs9_contentType, at) >= 0)
        return CRYPT_E_BAD_MSG;
      X509_ATTRIBUTE* attr = X509at_get_attr(attrs, at);
      ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attr, 0);
      if (X509_ATTRIBUTE_count(attr) != 1 || !type || type->type != V_ASN1_OBJECT ||
          !ObjIs(type->value.object, contentType))
        return CRYPT_E_BAD_MSG;
    }
    ASN1_OCTET_STRING* want = PKCS7_digest_from_attributes(attrs);
    if (!want) return CRYPT_E_BAD_MSG;
    unsigned char got[EVP_MAX_MD_SIZE];
    unsigned int gotLen = 0;
    if (EVP_Digest(content.data(), content.size(), got, &gotLen, md, nullptr) != 1)
      return TRUST_E_SYSTEM_ERROR;
    if (ASN1_STRING_length(want) != static_cast<int>(gotLen) ||
        std::memcmp(ASN1_STRING_get0_data(want), got, gotLen) != 0)
      return NTE_BAD_SIGNATURE;
    unsigned char* der = nullptr;
    const int derLen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs), &der,
                                     ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    const BytesPtr owned(der);
    if (derLen <= 0 || !der) return CRYPT_E_BAD_MSG;
    signedData.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(derLen));
  } else {
    signedData = content;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return TRUST_E_SYSTEM_ERROR;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return NTE_BAD_SIGNATURE;
  const int ok = EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                                  static_cast<size_t>(ASN1_STRING_length(si->enc_digest)),
                                  reinterpret_cast<const unsigned char*>(signedData.data()),
                                  signedData.size());
  return ok == 1 ? kOk : NTE_BAD_SIGNATURE;
}

// A legacy Authenticode timestamp: a PKCS#9 countersignature (a SignerInfo) over the
// signer's signature value, made by an authority whose certificate travels in the
// signature's certificate bag; its signingTime attribute is the time. Same answers as
// ReadTimestamp.
uint32_t ReadCounterSignature(PKCS7* p7, PKCS7_SIGNER_INFO* si, const TrustConfig& config,
                              time_t& when) {
  ASN1_TYPE* value = PKCS7_get_attribute(si, NID_pkcs9_countersignature);
  if (!value) return TRUST_E_NOSIGNATURE;
  if (value->type != V_ASN1_SEQUENCE || !value->value.sequence || !si->enc_digest)
    return TRUST_E_TIME_STAMP;
  const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
  Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free> counter(
      d2i_PKCS7_SIGNER_INFO(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
  if (!counter || !counter->issuer_and_serial) return TRUST_E_TIME_STAMP;
  X509* tsa = X509_find_by_issuer_and_serial(p7->d.sign->cert,
                                             counter->issuer_and_serial->issuer,
                                             counter->issuer_and_serial->serial);
  ASN1_TYPE* timeAttr = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (!tsa || !timeAttr) return TRUST_E_TIME_STAMP;
  time_t stampedAt = 0;
  if ((timeAttr->type != V_ASN1_UTCTIME && timeAttr->type != V_ASN1_GENERALIZEDTIME) ||
      !AsnTimeToUnix(timeAttr->value.utctime, stampedAt))
    return TRUST_E_TIME_STAMP;
  // Authenticated attributes are required: the signature value is their messageDigest.
  if (sk_X509_ATTRIBUTE_num(PKCS7_get_signed_attributes(counter.get())) <= 0)
    return TRUST_E_TIME_STAMP;
  const std::string stamped(reinterpret_cast<const char*>(ASN1_STRING_get0_data(si->enc_digest)),
                            static_cast<size_t>(ASN1_STRING_length(si->enc_digest)));
  if (VerifySigner(counter.get(), tsa, stamped, nullptr) != kOk) return TRUST_E_TIME_STAMP;
  // The authority's chain, at the time it stamped, for time stamping.
  StorePtr store = MakeStore(config);
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return TRUST_E_SYSTEM_ERROR;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), tsa, p7->d.sign->cert) != 1)
    return TRUST_E_SYSTEM_ERROR;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
  X509_VERIFY_PARAM_set_time(param, stampedAt);
  if (X509_verify_cert(ctx.get()) != 1) return TRUST_E_TIME_STAMP;
  const uint32_t flags = X509_get_extension_flags(tsa);
  if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP))
    return TRUST_E_TIME_STAMP;
  when = stampedAt;
  return kOk;
}

// Code-signing usage: the signer's extended key usage, when it has one, names code
// signing and its key usage, when present, allows signatures; an issuer restricted by
// extended key usage must allow code signing too.
bool ValidForCodeSigning(STACK_OF(X509)* chain) {
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* c = sk_X509_value(chain, i);
    const uint32_t flags = X509_get_extension_flags(c);
    const uint32_t xku = X509_get_extended_key_usage(c);
    if (i == 0) {
      if ((flags & EXFLAG_XKUSAGE) && !(xku & XKU_CODE_SIGN)) return false;
      if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(c) & KU_DIGITAL_SIGNATURE)) return false;
    } else if ((flags & EXFLAG_XKUSAGE) && !(xku & (XKU_CODE_SIGN | XKU_ANYEKU))) {
      return false;
    }
  }
  return true;
}

uint32_t VerifyChain(PKCS7* p7, X509* signer, const TrustConfig& config, const time_t* at) {
  StorePtr store = MakeStore(config);
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return TRUST_E_SYSTEM_ERROR;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert) != 1)
    return TRUST_E_SYSTEM_ERROR;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);  // code signing is checked below
  if (at) X509_VERIFY_PARAM_set_time(param, *at);
  const int ok = X509_verify_cert(ctx.get());
  ERR_clear_error();
  // The chain as far as it was built, even when it failed: a distrusted issuer is
  // reported as such whether or not the rest of the chain holds.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(chain); ++i)
    if (IsDistrusted(sk_X509_value(chain, i), config.distrustSha256))
      return TRUST_E_EXPLICIT_DISTRUST;
  if (ok != 1) return TRUST_E_SUBJECT_NOT_TRUSTED;
  if (!ValidForCodeSigning(chain)) return TRUST_E_SUBJECT_NOT_TRUSTED;
  return kOk;
}

TrustResult Result(uint32_t code, uint32_t lastError) {
  TrustResult r;
  r.code = code;
  r.lastError = lastError;
  return r;
}

TrustResult Failure(uint32_t code) { return Result(code, code); }

TrustResult Verify(ByteSource& src, const TrustConfig& config, const KnownImageDigest* known) {
  PeLayout pe;
  switch (ReadPeLayout(src, pe)) {
    case PeVerdict::kSigned: break;
    case PeVerdict::kUnsigned: return Result(TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE);
    case PeVerdict::kNotPe: return Result(TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN);
    case PeVerdict::kBadCertTable: return Result(TRUST_E_NOSIGNATURE, ERROR_BAD_FORMAT);
    case PeVerdict::kReadError: return Result(TRUST_E_NOSIGNATURE, src.error);
    case PeVerdict::kUnhashedSection: return Failure(TRUST_E_BAD_DIGEST);
  }

  uint64_t wcOffset = 0, wcLength = 0;
  switch (FindSignature(src, pe, wcOffset, wcLength)) {
    case TableVerdict::kFound: break;
    case TableVerdict::kNoSignature: return Result(TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE);
    case TableVerdict::kMalformed: return Result(TRUST_E_NOSIGNATURE, ERROR_BAD_FORMAT);
    case TableVerdict::kReadError: return Result(TRUST_E_NOSIGNATURE, src.error);
  }
  // The entry's length includes its 8-byte header; an empty one holds no signature.
  if (wcLength <= 8) return Result(TRUST_E_NOSIGNATURE, ERROR_BAD_FORMAT);
  const uint64_t blobLength = wcLength - 8;
  if (blobLength > (1u << 26)) return Result(TRUST_E_NOSIGNATURE, ERROR_BAD_FORMAT);
  std::string blob(static_cast<size_t>(blobLength), '\0');
  if (!src.Read(wcOffset + 8, &blob[0], blob.size())) return Result(TRUST_E_NOSIGNATURE, src.error);

  std::string certificatesOnly;
  const std::string& der = DropNonCertificates(blob, certificatesOnly) ? certificatesOnly : blob;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!p7) return Failure(CRYPT_E_ASN1_BADTAG);
  if (!PKCS7_type_is_signed(p7.get()) || !p7->d.sign) return Failure(CRYPT_E_INVALID_MSG_TYPE);

  IndirectData indirect;
  if (uint32_t code = ReadIndirectData(p7.get(), indirect)) return Failure(code);

  // A digest computed while the file arrived stands for this file's only when it was
  // computed over the same layout, size and algorithm; anything else is read again.
  std::string actual;
  if (known && known->fileSize == src.Size() && known->layout == pe &&
      EVP_MD_type(indirect.md) == NID_sha256 && known->sha256.size() == 32)
    actual = known->sha256;
  else if (!HashImage(src, pe, indirect.md, actual))
    return Result(TRUST_E_NOSIGNATURE, src.error);
  if (actual != indirect.digest) return Failure(TRUST_E_BAD_DIGEST);

  // Exactly one signer, whose certificate travels in the signature.
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) return Failure(TRUST_E_NO_SIGNER_CERT);
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  Owned<STACK_OF(X509), FreeX509StackShallow> signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  ERR_clear_error();
  if (!signers || sk_X509_num(signers.get()) != 1) return Failure(TRUST_E_NO_SIGNER_CERT);
  X509* signer = sk_X509_value(signers.get(), 0);
  // From here on every answer names the signer.
  const std::string keySha256 = KeySha256(signer);
  auto bySigner = [&](TrustResult r) {
    r.signer = SubjectLine(signer);
    r.signerKeySha256 = keySha256;
    return r;
  };

  if (uint32_t code = VerifySigner(si, signer, indirect.signedBytes, kSpcIndirectData))
    return bySigner(Failure(code));

  // A distrusted signer is refused as such, whatever its timestamp says.
  if (IsDistrusted(signer, config.distrustSha256))
    return bySigner(Failure(TRUST_E_EXPLICIT_DISTRUST));
  time_t signedAt = 0;
  uint32_t ts = ReadTimestamp(si, config, signedAt);
  if (ts == TRUST_E_NOSIGNATURE) ts = ReadCounterSignature(p7.get(), si, config, signedAt);
  ERR_clear_error();
  if (ts != kOk && ts != TRUST_E_NOSIGNATURE) return bySigner(Failure(ts));
  const uint32_t chain = VerifyChain(p7.get(), signer, config, ts == kOk ? &signedAt : nullptr);
  if (chain != kOk) return bySigner(Failure(chain));
  // A valid signature of anyone else than the publisher is refused like an untrusted one:
  // a code-signing certificate from any authority the system trusts proves nothing more.
  if (!IsPublisher(signer, keySha256, config)) {
    TrustResult r = Failure(TRUST_E_SUBJECT_NOT_TRUSTED);
    r.otherPublisher = true;
    return bySigner(r);
  }
  return bySigner(Result(kOk, 0));
}

}  // namespace

TrustResult VerifyAuthenticodeFile(const std::string& path, const TrustConfig& config) {
  FileSource src;
  if (!src.Open(path)) return Result(TRUST_E_NOSIGNATURE, src.error);
  return Verify(src, config, nullptr);
}

TrustResult VerifyAuthenticodeFd(int fd, const TrustConfig& config, const KnownImageDigest* known) {
  FileSource src;
  if (!src.Use(fd)) return Result(TRUST_E_NOSIGNATURE, src.error);
  return Verify(src, config, known);
}

TrustResult VerifyAuthenticodeBytes(const uint8_t* data, size_t size, const TrustConfig& config,
                                    const KnownImageDigest* known) {
  MemorySource src(data, size);
  return Verify(src, config, known);
}

namespace {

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

namespace {

X509Ptr ReadPemCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return cert;
}

}  // namespace

std::string CertificateSha256(const std::string& pem) {
  X509Ptr cert = ReadPemCertificate(pem);
  return cert ? Fingerprint(cert.get()) : std::string();
}

std::string PublicKeySha256(const std::string& pem) {
  X509Ptr cert = ReadPemCertificate(pem);
  return cert ? KeySha256(cert.get()) : std::string();
}

bool ParseSha256List(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  bool ok = true;
  std::string cur;
  auto take = [&] {
    if (cur.empty()) return;
    std::string value = NormalFingerprint(cur);
    ok = ok && value.size() == 64 &&
         value.find_first_not_of("0123456789abcdef") == std::string::npos;
    out.push_back(value);
    cur.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') take();
    else cur += c;
  }
  take();
  return ok;
}

}  // namespace platform
