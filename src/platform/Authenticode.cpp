// The verdict on a file's Authenticode signature: the sources it is read from, and the
// order of the checks that decide it (the parts are in AuthenticodeParts.h).
#include "platform/Authenticode.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/AuthenticodeParts.h"
#include "platform/SslHandles.h"

namespace platform {

using namespace wintrust;

namespace {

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

}  // namespace

namespace authenticode {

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

}  // namespace authenticode

using namespace authenticode;

namespace {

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

}  // namespace platform
