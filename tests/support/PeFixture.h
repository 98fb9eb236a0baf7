// Test installers made at test time: small valid PE images, throwaway certificate
// authorities and code-signing certificates (OpenSSL, nothing committed), signed and
// verified by osslsigncode run as a real process.
#pragma once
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
// now + notAfter seconds. Self-signed when `issuer` is null. Returns false on failure.
bool MakeIdentity(const std::string& dir, const std::string& name, Usage usage,
                  const Identity* issuer, long notBefore, long notAfter, Identity& out);

struct ProcessResult {
  int exitCode = -1;   // -1 when it could not be run or did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs a program with exactly these arguments (no shell) and collects its output.
ProcessResult Run(const std::vector<std::string>& argv);

// Signs `in` into `out` with osslsigncode ("-h" digest: sha1, sha256, sha384, sha512).
// With a time-stamping identity, adds an RFC 3161 timestamp made by osslsigncode's
// built-in authority at `tsaTime` (Unix time).
bool Sign(const std::string& in, const std::string& out, const Identity& signer,
          const std::string& digest = "sha256", const Identity* tsa = nullptr,
          long long tsaTime = 0, std::string* log = nullptr);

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
  int requests_ = 0;
};

// Signs like Sign, with a legacy timestamp from `tsaUrl`.
bool SignWithLegacyTimestamp(const std::string& in, const std::string& out, const Identity& signer,
                             const std::string& tsaUrl, std::string* log = nullptr);

// osslsigncode's verdict on a file given these trust anchors (PEM files): true when it
// exits 0 and prints "Signature verification: ok".
struct OsslVerdict {
  bool ok = false;
  ProcessResult run;
};
OsslVerdict OsslVerify(const std::string& file, const std::string& caFile,
                       const std::string& tsaCaFile = std::string());

}  // namespace pefixture
