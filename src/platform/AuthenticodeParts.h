// The parts of the Authenticode verifier (platform/Authenticode.h), each in a unit of
// its own: the signed image's layout, certificate table and digest (AuthenticodeImage),
// the PKCS#7 SignedData and its signer (AuthenticodeSignedData), the certificate chain,
// the timestamps and the publisher (AuthenticodeTrust); the verdict that puts them
// together in Authenticode.cpp. Only those units include this header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/Authenticode.h"
#include "platform/PeImage.h"

namespace platform::authenticode {

// Where the verifier reads the file: the file (read piecewise, installers are large),
// a buffer in memory, or the written part of a file still arriving. A failed Read sets
// `error` (a Win32 error) where it knows more than a read fault.
class ByteSource : public ImageBytes {
 public:
  uint32_t error = wintrust::ERROR_READ_FAULT;
};

// Exactly n bytes at off through pread; false (with `error` set) when they cannot be read.
bool ReadAt(int fd, uint64_t off, void* buf, size_t n, uint32_t& error);

// ---------------------------------------------------------------------------------------
// The signed image (AuthenticodeImage.cpp).

using PeLayout = ImageDigestLayout;

enum class PeVerdict { kSigned, kUnsigned, kNotPe, kBadCertTable, kReadError, kUnhashedSection };

// The layout of a signed image; the certificate table's and the sections' placement is
// judged here, the headers are read by the PE reader.
PeVerdict ReadPeLayout(ByteSource& src, PeLayout& out);

// Where the signature is in the certificate table.
enum class TableVerdict { kFound, kNoSignature, kMalformed, kReadError };
TableVerdict FindSignature(ByteSource& src, const PeLayout& pe, uint64_t& entryOffset,
                           uint64_t& entryLength);

// The image's Authenticode digest with `md`, read from the source.
bool HashImage(ByteSource& src, const PeLayout& pe, const EVP_MD* md, std::string& out);

// ---------------------------------------------------------------------------------------
// The SignedData (AuthenticodeSignedData.cpp).

extern const char kSpcIndirectData[];

// The signature's DER without the certificate set's entries that are no certificates;
// false, with `out` untouched, when there is nothing to drop.
bool DropNonCertificates(const std::string& der, std::string& out);

// The Authenticode indirect data: the signed bytes (the SEQUENCE's content, without its
// tag and length, which is what the messageDigest attribute covers), the digest
// algorithm and the signed image digest.
struct IndirectData {
  std::string signedBytes;
  const EVP_MD* md = nullptr;
  std::string digest;
};
uint32_t ReadIndirectData(PKCS7* p7, IndirectData& out);

// The signer's signature over `content` (its signed attributes naming `contentType`
// when not null); kOk or the Windows code of what is wrong.
uint32_t VerifySigner(PKCS7_SIGNER_INFO* si, X509* signer, const std::string& content,
                      const char* contentType);

// ---------------------------------------------------------------------------------------
// Whom to trust (AuthenticodeTrust.cpp).

bool IsDistrusted(X509* cert, const std::vector<std::string>& distrust);
// SHA-256 of the certificate's SubjectPublicKeyInfo, lower-case hexadecimal.
std::string KeySha256(X509* cert);
// The subject on one line for the log.
std::string SubjectLine(X509* cert);
bool IsPublisher(X509* signer, const std::string& keySha256, const TrustConfig& config);
// The signing time from an RFC 3161 timestamp, or a legacy countersignature: kOk with
// `when` set, TRUST_E_NOSIGNATURE when there is none, TRUST_E_TIME_STAMP when one does
// not verify.
uint32_t ReadTimestamp(PKCS7_SIGNER_INFO* si, const TrustConfig& config, time_t& when);
uint32_t ReadCounterSignature(PKCS7* p7, PKCS7_SIGNER_INFO* si, const TrustConfig& config,
                              time_t& when);
// The signer's chain to a trusted root, valid for code signing at `at` (now when null).
uint32_t VerifyChain(PKCS7* p7, X509* signer, const TrustConfig& config, const time_t* at);

}  // namespace platform::authenticode
