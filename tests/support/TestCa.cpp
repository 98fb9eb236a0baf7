/*
 * Builds a throwaway certificate authority with OpenSSL. The constructor makes a P-256 key, builds
 * a self-named certificate with CA extensions and signs it with that key. `Issue` builds leaf
 * certificates named and signed by the root, and `IssueServer` and `IssueCodeSigning` only choose
 * its subject alternative names and extended usage. Any OpenSSL failure leaves the returned
 * `KeyAndCert` empty, so `IsValid()` is false, instead of throwing; the owners free whatever was
 * already made. PEM text is produced through memory BIOs.
 */
#include "TestCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <utility>

#include "platform/Owned.h"

namespace testca {

namespace {

using platform::BioPtr;
using platform::BnPtr;
using platform::ExtPtr;
using platform::KeyPtr;
using platform::X509Ptr;

// `EVP_EC_gen` returns null on failure, which leaves the owner empty.
KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

// The memory BIO's data is not NUL-terminated, so the length it reports is used, and the bytes are
// copied before the BIO is freed.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Giving the context both certificates lets values such as "hash" and "keyid:always" read the
// subject key or the issuer's key identifier; for the root, the certificate is passed as its own
// issuer.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Sixteen random bytes give a 128-bit serial; clearing the top bit of the first byte keeps the
// number at most 127 bits.
bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return false;
  bytes[0] &= 0x7f;  // positive
  BnPtr bn(BN_bin2bn(bytes, sizeof(bytes), nullptr));
  return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

// An unsigned certificate for `key` named `commonName`, issued by `issuerCert` (null: self).
X509Ptr NewCert(EVP_PKEY* key, const std::string& commonName, X509* issuerCert) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  // Version value 2 is X.509 v3, which extensions need. Validity runs from 3600 seconds before now
  // to 864000 seconds (10 × 24 × 3600) after now.
  bool ok = X509_set_version(cert.get(), 2) == 1 && SetRandomSerial(cert.get()) &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 24 * 3600) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>("Vexlor Test"), -1,
                                        -1, 0) == 1;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                        -1, -1, 0) == 1;
  // A self-issued certificate's issuer is its own subject name, so O and CN must already be on
  // `name` before this line.
  ok = ok &&
       X509_set_issuer_name(cert.get(), issuerCert ? X509_get_subject_name(issuerCert) : name) == 1;
  if (!ok) return nullptr;
  return cert;
}

}  // namespace

// Returns an empty string when there is no certificate or the PEM write fails.
std::string KeyAndCert::CertPem() const {
  if (!cert_) return std::string();
  BioPtr bio(BIO_new(BIO_s_mem()));
  std::string out;
  if (bio && PEM_write_bio_X509(bio.get(), cert_.get()) == 1) out = BioText(bio.get());
  return out;
}

std::string KeyAndCert::KeyPem() const {
  if (!key_) return std::string();
  BioPtr bio(BIO_new(BIO_s_mem()));
  std::string out;
  if (bio &&
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1)
    out = BioText(bio.get());
  return out;
}

// The root's subject key identifier ("hash") is what the "keyid:always" extension of each issued
// certificate points back to. On any failure `root_` stays empty and `IsValid()` is false.
TestCa::TestCa(const std::string& commonName) {
  KeyPtr key = NewKey();
  if (!key) return;
  X509Ptr cert = NewCert(key.get(), commonName, nullptr);
  X509* c = cert.get();
  bool ok = c && AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE") &&
            AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            AddExtension(c, c, NID_subject_key_identifier, "hash") &&
            X509_sign(c, key.get(), EVP_sha256()) > 0;
  if (!ok) return;
  root_.key_ = std::move(key);
  root_.cert_ = std::move(cert);
}

// The result of closing is combined with the write, so a failed flush at close also returns false.
bool TestCa::WriteCertPem(const std::string& path) const {
  std::string pem = CertPem();
  if (pem.empty()) return false;
  platform::OwnedFile f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  bool ok = std::fwrite(pem.data(), 1, pem.size(), f.get()) == pem.size();
  return platform::Close(f) && ok;
}

// The issuer name and the authority key identifier come from the root, and the signature uses the
// root's key. An empty `sanText` adds no alternative-name extension.
KeyAndCert TestCa::Issue(const std::string& commonName, const std::string& sanText,
                         const std::string& extendedUsage) const {
  KeyAndCert out;
  if (!IsValid()) return out;
  KeyPtr key = NewKey();
  if (!key) return out;
  X509* issuer = root_.Cert();
  X509Ptr cert = NewCert(key.get(), commonName, issuer);
  X509* c = cert.get();
  bool ok = c && AddExtension(c, issuer, NID_basic_constraints, "critical,CA:FALSE") &&
            AddExtension(c, issuer, NID_key_usage, "critical,digitalSignature") &&
            AddExtension(c, issuer, NID_ext_key_usage, extendedUsage) &&
            AddExtension(c, issuer, NID_authority_key_identifier, "keyid:always") &&
            (sanText.empty() || AddExtension(c, issuer, NID_subject_alt_name, sanText)) &&
            X509_sign(c, root_.Key(), EVP_sha256()) > 0;
  if (!ok) return out;
  out.key_ = std::move(key);
  out.cert_ = std::move(cert);
  return out;
}

KeyAndCert TestCa::IssueServer(const std::vector<std::string>& dnsNames,
                               const std::vector<std::string>& ipAddresses) const {
  std::string san;
  for (const auto& d : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
  for (const auto& ip : ipAddresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
  std::string cn = !dnsNames.empty() ? dnsNames.front()
                                     : (!ipAddresses.empty() ? ipAddresses.front() : "server");
  return Issue(cn, san, "serverAuth");
}

// A code-signing certificate carries no subject alternative names.
KeyAndCert TestCa::IssueCodeSigning(const std::string& commonName) const {
  return Issue(commonName, std::string(), "codeSigning");
}

}  // namespace testca
