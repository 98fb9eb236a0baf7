// A throwaway certificate authority made at test time (OpenSSL, EC P-256 keys), and
// certificates it issues. Nothing is read from or written to disk unless asked.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/SslHandles.h"

namespace testca {

// A key and its certificate. Owns both.
class KeyAndCert {
 public:
  bool IsValid() const { return key_ != nullptr && cert_ != nullptr; }
  EVP_PKEY* Key() const { return key_.get(); }
  X509* Cert() const { return cert_.get(); }
  std::string CertPem() const;
  std::string KeyPem() const;  // unencrypted PKCS#8

 private:
  friend class TestCa;
  platform::KeyPtr key_;
  platform::X509Ptr cert_;
};

class TestCa {
 public:
  // A new self-signed root named `commonName`, valid from an hour ago for ten days.
  // IsValid() is false when OpenSSL failed.
  explicit TestCa(const std::string& commonName = "Vexlor Test Root CA");

  bool IsValid() const { return root_.IsValid(); }
  const KeyAndCert& Root() const { return root_; }
  std::string CertPem() const { return root_.CertPem(); }
  // Writes the root certificate as PEM; false on failure.
  bool WriteCertPem(const std::string& path) const;

  // A TLS server certificate (serverAuth) with the given DNS names and IP addresses as
  // subject alternative names; the first DNS name (else the first IP) is the subject CN.
  KeyAndCert IssueServer(const std::vector<std::string>& dnsNames,
                         const std::vector<std::string>& ipAddresses) const;

  // A code-signing certificate (codeSigning) for `commonName`.
  KeyAndCert IssueCodeSigning(const std::string& commonName) const;

 private:
  KeyAndCert Issue(const std::string& commonName, const std::string& sanText,
                   const std::string& extendedUsage) const;
  KeyAndCert root_;
};

}  // namespace testca
