#include "TestCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <utility>

namespace testca {

namespace {

EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

bool SetRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return false;
  bytes[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(bytes, sizeof(bytes), nullptr);
  if (!bn) return false;
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// An unsigned certificate for `key` named `commonName`, issued by `issuerCert` (null: self).
X509* NewCert(EVP_PKEY* key, const std::string& commonName, X509* issuerCert) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  bool ok = X509_set_version(cert, 2) == 1 && SetRandomSerial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 10L * 24 * 3600) != nullptr &&
            X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>("Vexlor Test"), -1,
                                        -1, 0) == 1;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                        -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(cert, issuerCert ? X509_get_subject_name(issuerCert) : name) == 1;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

}  // namespace

KeyAndCert::~KeyAndCert() {
  EVP_PKEY_free(key_);
  X509_free(cert_);
}

KeyAndCert::KeyAndCert(KeyAndCert&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), cert_(std::exchange(other.cert_, nullptr)) {}

KeyAndCert& KeyAndCert::operator=(KeyAndCert&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    X509_free(cert_);
    key_ = std::exchange(other.key_, nullptr);
    cert_ = std::exchange(other.cert_, nullptr);
  }
  return *this;
}

std::string KeyAndCert::CertPem() const {
  if (!cert_) return std::string();
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio && PEM_write_bio_X509(bio, cert_) == 1) out = BioText(bio);
  BIO_free(bio);
  return out;
}

std::string KeyAndCert::KeyPem() const {
  if (!key_) return std::string();
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio && PEM_write_bio_PrivateKey(bio, key_, nullptr, nullptr, 0, nullptr, nullptr) == 1)
    out = BioText(bio);
  BIO_free(bio);
  return out;
}

TestCa::TestCa(const std::string& commonName) {
  EVP_PKEY* key = NewKey();
  if (!key) return;
  X509* cert = NewCert(key, commonName, nullptr);
  bool ok = cert && AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE") &&
            AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            AddExtension(cert, cert, NID_subject_key_identifier, "hash") &&
            X509_sign(cert, key, EVP_sha256()) > 0;
  if (!ok) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return;
  }
  root_.key_ = key;
  root_.cert_ = cert;
}

bool TestCa::WriteCertPem(const std::string& path) const {
  std::string pem = CertPem();
  if (pem.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(pem.data(), 1, pem.size(), f) == pem.size();
  return std::fclose(f) == 0 && ok;
}

KeyAndCert TestCa::Issue(const std::string& commonName, const std::string& sanText,
                         const std::string& extendedUsage) const {
  KeyAndCert out;
  if (!IsValid()) return out;
  EVP_PKEY* key = NewKey();
  if (!key) return out;
  X509* cert = NewCert(key, commonName, root_.cert_);
  bool ok = cert && AddExtension(cert, root_.cert_, NID_basic_constraints, "critical,CA:FALSE") &&
            AddExtension(cert, root_.cert_, NID_key_usage, "critical,digitalSignature") &&
            AddExtension(cert, root_.cert_, NID_ext_key_usage, extendedUsage) &&
            AddExtension(cert, root_.cert_, NID_authority_key_identifier, "keyid:always") &&
            (sanText.empty() || AddExtension(cert, root_.cert_, NID_subject_alt_name, sanText)) &&
            X509_sign(cert, root_.key_, EVP_sha256()) > 0;
  if (!ok) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
  }
  out.key_ = key;
  out.cert_ = cert;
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

KeyAndCert TestCa::IssueCodeSigning(const std::string& commonName) const {
  return Issue(commonName, std::string(), "codeSigning");
}

}  // namespace testca
