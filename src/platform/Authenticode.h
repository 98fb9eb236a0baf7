// Verification of a PE file's embedded Authenticode signature on OpenSSL: the PE image
// hash, the PKCS#7 SignedData around the Authenticode indirect data, the signer's
// signature and the certificate chain. The answer is given as the Windows trust result
// code and last error, so callers written against WinVerifyTrust keep their tables.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SslHandles.h"

namespace platform {

// Windows result codes the verifier returns.
namespace wintrust {
constexpr uint32_t kOk = 0;
constexpr uint32_t TRUST_E_PROVIDER_UNKNOWN = 0x800B0001;
constexpr uint32_t TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003;
constexpr uint32_t TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004;
constexpr uint32_t TRUST_E_NOSIGNATURE = 0x800B0100;
constexpr uint32_t TRUST_E_EXPLICIT_DISTRUST = 0x800B0111;
constexpr uint32_t TRUST_E_SYSTEM_ERROR = 0x80096001;
constexpr uint32_t TRUST_E_NO_SIGNER_CERT = 0x80096002;
constexpr uint32_t TRUST_E_TIME_STAMP = 0x80096005;
constexpr uint32_t TRUST_E_BAD_DIGEST = 0x80096010;
constexpr uint32_t CRYPT_E_SECURITY_SETTINGS = 0x80092026;
constexpr uint32_t CRYPT_E_UNKNOWN_ALGO = 0x80091002;
constexpr uint32_t CRYPT_E_INVALID_MSG_TYPE = 0x80091004;
constexpr uint32_t CRYPT_E_BAD_MSG = 0x8009200D;
constexpr uint32_t CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr uint32_t NTE_BAD_SIGNATURE = 0x80090006;
// Win32 errors used as the last error.
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_BAD_FORMAT = 11;
constexpr uint32_t ERROR_READ_FAULT = 30;
}  // namespace wintrust

// Whom the verifier trusts.
struct TrustConfig {
  // Trust anchors besides the system's store: PEM text, any number of certificates.
  std::string extraAnchorsPem;
  // Certificates never trusted, as SHA-256 fingerprints of their DER encoding
  // (64 hexadecimal digits; ':' separators and case are ignored).
  std::vector<std::string> distrustSha256;
  // Whether the system's trust store (OpenSSL's default paths) is trusted as well.
  bool useSystemStore = true;
  // The publisher's own signing keys: SHA-256 of the signer certificate's public key
  // (its DER SubjectPublicKeyInfo), as ParseSha256List gives them. When not empty, a
  // signature that verifies is still refused unless its signer's key is one of them, so
  // a renewed certificate for the same key keeps working and a key change is planned by
  // listing both keys. Empty: any signer that chains to a trusted root.
  std::vector<std::string> publisherKeys;
  // The publisher's name: when not empty, the signer certificate's subject common name
  // must be exactly this as well.
  std::string publisherName;
};

struct TrustResult {
  uint32_t code = wintrust::TRUST_E_SYSTEM_ERROR;  // 0 when verified
  uint32_t lastError = 0;                          // the thread's last error after the call
  // Who signed, once the signature's signer was found: its certificate's subject (one
  // line, RFC 2253) and the SHA-256 of its public key (lower-case hexadecimal).
  std::string signer;
  std::string signerKeySha256;
  // The signature verified but its signer is not the configured publisher (the code is
  // then TRUST_E_SUBJECT_NOT_TRUSTED).
  bool otherPublisher = false;
};

// Where a signed PE image's Authenticode digest skips bytes and where it ends: the
// optional header's CheckSum field (4 bytes), the certificate-table directory entry (8
// bytes), and the certificate table, which is the file's last part.
struct ImageDigestLayout {
  uint64_t checksumOffset = 0;
  uint64_t certDirOffset = 0;
  uint64_t certTableOffset = 0;  // the digest covers the file up to here
  uint64_t certTableSize = 0;
  bool operator==(const ImageDigestLayout& o) const {
    return checksumOffset == o.checksumOffset && certDirOffset == o.certDirOffset &&
           certTableOffset == o.certTableOffset && certTableSize == o.certTableSize;
  }
};

// The layout from the headers while a file of `size` bytes arrives, of which the first
// `available` are written: kKnown (a signed image's layout, checked as the verifier
// checks it), kNeedMore (the headers reach past the written part), kNone (no signed PE
// image: the verifier alone decides). Read through `fd` with pread.
enum class ImageLayoutRead { kKnown, kNeedMore, kNone };
ImageLayoutRead ReadImageDigestLayout(int fd, uint64_t available, uint64_t size, ImageDigestLayout& out);
ImageLayoutRead ReadImageDigestLayout(const uint8_t* data, uint64_t available, uint64_t size,
                                      ImageDigestLayout& out);

// The image's SHA-256 Authenticode digest, fed the file's bytes in order from its start.
class ImageDigestFeed {
 public:
  explicit ImageDigestFeed(const ImageDigestLayout& layout);
  // The next `n` bytes of the file; those past the digest's end are ignored.
  bool Update(const uint8_t* data, size_t n);
  uint64_t Fed() const { return fed_; }
  uint64_t End() const { return layout_.certTableOffset; }
  // The raw digest once every byte up to End() was fed; empty otherwise.
  std::string Final();

 private:
  ImageDigestLayout layout_;
  uint64_t fed_ = 0;
  MdCtxPtr ctx_;
  bool ok_ = false;
};

// An image digest computed before the check, while the file was written. The verifier
// uses it in place of reading the image again only when the file it reads has this size
// and layout and its signature names SHA-256; the caller vouches that the bytes are the
// same (platform/FileDigests.h).
struct KnownImageDigest {
  ImageDigestLayout layout;
  uint64_t fileSize = 0;
  std::string sha256;  // raw, 32 bytes
};

// Verifies the file's embedded signature. Revocation is not checked.
//  0                       verified;
//  TRUST_E_NOSIGNATURE     with last error TRUST_E_NOSIGNATURE: a PE image without signature
//                          (no certificate table, or one without an Authenticode entry);
//                          with TRUST_E_SUBJECT_FORM_UNKNOWN: not a PE image;
//                          with a Win32 file error: the file cannot be opened or read;
//                          with ERROR_BAD_FORMAT: a certificate table that does not fit or
//                          holds a malformed entry (each must be 8-byte aligned, at least
//                          its 8-byte header long and inside the table);
//  TRUST_E_EXPLICIT_DISTRUST   the signer or an issuer is on the distrust list;
//  TRUST_E_SUBJECT_NOT_TRUSTED no chain to a trusted root valid for code signing at the
//                          time that counts: the stamped time when a timestamp (RFC 3161,
//                          or the older PKCS#9 countersignature) verifies, else now; or
//                          a signer that is not the configured publisher (otherPublisher);
//  TRUST_E_TIME_STAMP      a timestamp is present but does not verify;
//  any other code          the signature is broken (TRUST_E_BAD_DIGEST: the file changed).
TrustResult VerifyAuthenticodeFile(const std::string& path, const TrustConfig& config);

// The same through a file held open (read with pread, never moved or closed), so that
// the verdict is on the very file the caller goes on to use.
TrustResult VerifyAuthenticodeFd(int fd, const TrustConfig& config,
                                 const KnownImageDigest* known = nullptr);

// The same over bytes in memory (the fuzz target's entry).
TrustResult VerifyAuthenticodeBytes(const uint8_t* data, size_t size, const TrustConfig& config,
                                    const KnownImageDigest* known = nullptr);

// Lower-case hexadecimal SHA-256 of a certificate's DER encoding; empty when the PEM
// text holds no certificate. For writing distrust lists.
std::string CertificateSha256(const std::string& pem);

// Lower-case hexadecimal SHA-256 of a certificate's public key (DER SubjectPublicKeyInfo),
// what `openssl x509 -noout -pubkey | openssl pkey -pubin -outform DER | openssl dgst
// -sha256` prints; empty when the PEM text holds no certificate. For writing publisher keys.
std::string PublicKeySha256(const std::string& pem);

// A list of SHA-256 values as settings write them: 64 hexadecimal digits each, ':'
// separators and case ignored, the values separated by commas, semicolons or blanks.
// `out` gets every value in lower case without separators, well formed or not; false
// when one is not 64 hexadecimal digits.
bool ParseSha256List(const std::string& text, std::vector<std::string>& out);

}  // namespace platform
