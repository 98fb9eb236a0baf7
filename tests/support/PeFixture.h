// Test installers made at test time: small valid PE images, throwaway certificate
// authorities and code-signing certificates (OpenSSL, nothing committed), signed and
// verified by osslsigncode run as a real process.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace pefixture {

// A minimal PE image: DOS header, PE header, optional header with 16 data directories,
// one section of `sectionBytes` (rounded up to 512) and a correct checksum. PE32, or
// PE32+ when `pe32plus`.
std::string MinimalPe(size_t sectionBytes = 1024, bool pe32plus = false);
// File offset of the section's first byte in MinimalPe's output.
constexpr size_t kSectionOffset = 0x200;

// A certificate and its private key, as PEM text and as files in the fixture's folder.
struct Identity {
  std::string certPem, keyPem;
  std::string certPath, keyPath;
};

enum class Usage { kCa, kCodeSigning, kTimestamping, kServerAuth };

// Makes a key pair and a certificate for `name` in `dir`, valid from now + notBefore to
// now + notAfter seconds. Self-signed when `issuer` is null. With `sameKeyAs`, the
// certificate is for that identity's key (a renewal) instead of a new one. Returns false
// on failure.
bool MakeIdentity(const std::string& dir, const std::string& name, Usage usage,
                  const Identity* issuer, long notBefore, long notAfter, Identity& out,
                  const Identity* sameKeyAs = nullptr);

struct ProcessResult {
  int exitCode = -1;   // -1 when it could not be run or did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a program with exactly these arguments (no shell) and collects its output.
ProcessResult Run(const std::vector<std::string>& argv);

// Signs `in` into `out` with osslsigncode ("-h" digest: sha1, sha256, sha384, sha512).
// With a time-stamping identity, adds an RFC 3161 timestamp made by that identity at
// `tsaTime` (Unix time), through a TsaServer run for the call ("-ts", which every
// osslsigncode has, unlike its built-in authority).
bool Sign(const std::string& in, const std::string& out, const Identity& signer,
          const std::string& digest = "sha256", const Identity* tsa = nullptr,
          long long tsaTime = 0, std::string* log = nullptr);

// An RFC 3161 time-stamping server on 127.0.0.1 for osslsigncode's "-ts": it answers a
// DER TimeStampReq with a TimeStampResp made by OpenSSL's TS responder, signed by `tsa`,
// with the time `when` (Unix time).
class TsaServer {
 public:
  TsaServer(const Identity& tsa, long long when);
  ~TsaServer();
  TsaServer(const TsaServer&) = delete;
  TsaServer& operator=(const TsaServer&) = delete;
  bool Ok() const { return port_ > 0; }
  std::string Url() const;
  int Requests() const { return requests_; }

 private:
  Identity tsa_;
  long long when_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<int> requests_{0};
};

// A legacy Authenticode time-stamping server on 127.0.0.1 for osslsigncode's "-t": it
// answers a base64 TimeStampRequest with a base64 PKCS#7 SignedData whose signer
// countersigns the request's content (the signature value), made by `tsa` with the
// signingTime `when` (Unix time).
class LegacyTsaServer {
 public:
  LegacyTsaServer(const Identity& tsa, long long when);
  ~LegacyTsaServer();
  LegacyTsaServer(const LegacyTsaServer&) = delete;
  LegacyTsaServer& operator=(const LegacyTsaServer&) = delete;
  bool Ok() const { return port_ > 0; }
  std::string Url() const;
  int Requests() const { return requests_; }

 private:
  Identity tsa_;
  long long when_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  std::atomic<int> requests_{0};
};

// Signs like Sign, with a legacy timestamp from `tsaUrl`.
bool SignWithLegacyTimestamp(const std::string& in, const std::string& out, const Identity& signer,
                             const std::string& tsaUrl, std::string* log = nullptr);

// The embedded signature: the DER of the certificate table's first entry (without its
// header and padding). Empty when the image has none.
std::string SignatureOf(const std::string& pe);
// The image with its certificate table replaced by one entry holding `signature`,
// padded to 8 bytes, and its checksum updated.
std::string WithSignature(const std::string& pe, const std::string& signature);

// Which SignedData's certificate set gets the attribute certificate.
enum class CertificateSet { kSignature, kTimestampToken };
// `signature` with an attribute certificate added to the certificate set of the
// signature itself or of its RFC 3161 timestamp token, the way public time-stamping
// services send one: a CertificateChoices v2AttrCert ([2] IMPLICIT
// AttributeCertificate). Empty when that set is not there.
std::string WithAttributeCertificate(const std::string& signature, CertificateSet where);

// `signature` with its signer's content-type attribute replaced by one naming `oid`
// (dotted), or removed when `oid` is empty, and its signed attributes signed again by
// `signer`, so that only the content type is wrong. Empty on failure.
std::string WithContentType(const std::string& signature, const Identity& signer,
                            const std::string& oid);

// osslsigncode's verdict on a file given these trust anchors (PEM files), the same
// from its 2.5 (Debian 12's) to its 2.9: verified when it exits 0 with the line
// "Signature verification: ok" (a line of its own: the timestamp's verdict line ends
// the same way) and no "Signature verification: failed" line.
struct OsslVerdict {
  bool ran = false;  // it ran and exited: a verdict, not a missing program
  bool ok = false;
  ProcessResult run;
};
OsslVerdict OsslVerify(const std::string& file, const std::string& caFile,
                       const std::string& tsaCaFile = std::string());

}  // namespace pefixture
