#include "PeFixture.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "TestUtil.h"

extern char** environ;

namespace pefixture {

namespace {

void Put16(std::string& b, size_t off, uint16_t v) {
  b[off] = static_cast<char>(v & 0xff);
  b[off + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void Put64(std::string& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The PE checksum: 16-bit one's-complement-style sum of the file (the CheckSum field
// counted as zero) plus the file length.
uint32_t PeChecksum(const std::string& b, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    sum += static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
    sum = (sum & 0xffff) + (sum >> 16);
  }
  if (b.size() % 2) {
    sum += static_cast<uint8_t>(b.back());
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum + b.size());
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

std::string KeyToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio, &p);
  std::string s(p, static_cast<size_t>(n));
  BIO_free(bio);
  return s;
}

bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

std::string MinimalPe(size_t sectionBytes, bool pe32plus) {
  const size_t raw = (sectionBytes + 0x1ff) & ~size_t{0x1ff};
  std::string b(kSectionOffset + raw, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  const size_t pe = 0x40;
  Put32(b, 0x3c, pe);
  std::memcpy(&b[pe], "PE\0\0", 4);
  const size_t coff = pe + 4;
  const uint16_t optSize = pe32plus ? 240 : 224;
  Put16(b, coff + 0, pe32plus ? 0x8664 : 0x14c);  // machine
  Put16(b, coff + 2, 1);                          // one section
  Put16(b, coff + 16, optSize);
  Put16(b, coff + 18, pe32plus ? 0x0022 : 0x0102);  // executable image
  const size_t opt = coff + 20;
  Put16(b, opt + 0, pe32plus ? 0x20b : 0x10b);
  Put32(b, opt + 4, static_cast<uint32_t>(raw));  // size of code
  Put32(b, opt + 16, 0x1000);                     // entry point
  Put32(b, opt + 20, 0x1000);                     // base of code
  if (pe32plus) {
    Put64(b, opt + 24, 0x140000000ull);
  } else {
    Put32(b, opt + 24, 0x1000);  // base of data
    Put32(b, opt + 28, 0x400000);
  }
  Put32(b, opt + 32, 0x1000);  // section alignment
  Put32(b, opt + 36, 0x200);   // file alignment
  Put16(b, opt + 40, 6);       // OS version
  Put16(b, opt + 48, 6);       // subsystem version
  Put32(b, opt + 56, static_cast<uint32_t>(0x1000 + ((raw + 0xfff) & ~size_t{0xfff})));
  Put32(b, opt + 60, kSectionOffset);  // size of headers
  Put16(b, opt + 68, 2);               // GUI subsystem
  size_t countField;
  if (pe32plus) {
    Put64(b, opt + 72, 0x100000);
    Put64(b, opt + 80, 0x1000);
    Put64(b, opt + 88, 0x100000);
    Put64(b, opt + 96, 0x1000);
    countField = opt + 108;
  } else {
    Put32(b, opt + 72, 0x100000);
    Put32(b, opt + 76, 0x1000);
    Put32(b, opt + 80, 0x100000);
    Put32(b, opt + 84, 0x1000);
    countField = opt + 92;
  }
  Put32(b, countField, 16);
  const size_t sect = opt + optSize;
  std::memcpy(&b[sect], ".text\0\0\0", 8);
  Put32(b, sect + 8, static_cast<uint32_t>(sectionBytes));
  Put32(b, sect + 12, 0x1000);
  Put32(b, sect + 16, static_cast<uint32_t>(raw));
  Put32(b, sect + 20, kSectionOffset);
  Put32(b, sect + 36, 0x60000020);  // code, execute, read
  // Section contents: "ret" and a recognisable pattern.
  b[kSectionOffset] = static_cast<char>(0xc3);
  for (size_t i = 1; i < raw; ++i) b[kSectionOffset + i] = static_cast<char>((i * 7 + 3) & 0xff);
  Put32(b, opt + 64, PeChecksum(b, opt + 64));
  return b;
}

bool MakeIdentity(const std::string& dir, const std::string& name, Usage usage,
                  const Identity* issuer, long notBefore, long notAfter, Identity& out) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  std::unique_ptr<X509, decltype(&X509_free)> issuerCert(nullptr, X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> issuerKey(nullptr, EVP_PKEY_free);
  if (issuer) {
    BIO* cb = BIO_new_mem_buf(issuer->certPem.data(), static_cast<int>(issuer->certPem.size()));
    issuerCert.reset(PEM_read_bio_X509(cb, nullptr, nullptr, nullptr));
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(issuer->keyPem.data(), static_cast<int>(issuer->keyPem.size()));
    issuerKey.reset(PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr));
    BIO_free(kb);
    if (!issuerCert || !issuerKey) return false;
  }
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Vexlor test fixtures"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuerCert.get()) : subject);
  X509_set_pubkey(cert.get(), key.get());
  X509* signerCert = issuer ? issuerCert.get() : cert.get();
  bool ok = AddExt(cert.get(), signerCert, NID_subject_key_identifier, "hash") &&
            AddExt(cert.get(), signerCert, NID_authority_key_identifier, "keyid:always");
  switch (usage) {
    case Usage::kCa:
      ok = ok && AddExt(cert.get(), signerCert, NID_basic_constraints, "critical,CA:TRUE") &&
           AddExt(cert.get(), signerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
      break;
    case Usage::kCodeSigning:
      ok = ok && AddExt(cert.get(), signerCert, NID_basic_constraints, "CA:FALSE") &&
           AddExt(cert.get(), signerCert, NID_key_usage, "critical,digitalSignature") &&
           AddExt(cert.get(), signerCert, NID_ext_key_usage, "codeSigning");
      break;
    case Usage::kTimestamping:
      ok = ok && AddExt(cert.get(), signerCert, NID_basic_constraints, "CA:FALSE") &&
           AddExt(cert.get(), signerCert, NID_key_usage, "critical,digitalSignature") &&
           AddExt(cert.get(), signerCert, NID_ext_key_usage, "critical,timeStamping");
      break;
    case Usage::kServerAuth:
      ok = ok && AddExt(cert.get(), signerCert, NID_basic_constraints, "CA:FALSE") &&
           AddExt(cert.get(), signerCert, NID_key_usage, "critical,digitalSignature") &&
           AddExt(cert.get(), signerCert, NID_ext_key_usage, "serverAuth");
      break;
  }
  if (!ok) return false;
  if (X509_sign(cert.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256()) <= 0) return false;
  out.certPem = ToPem(cert.get());
  out.keyPem = KeyToPem(key.get());
  out.certPath = dir + "/" + name + ".crt.pem";
  out.keyPath = dir + "/" + name + ".key.pem";
  testutil::WriteAll(out.certPath, out.certPem);
  testutil::WriteAll(out.keyPath, out.keyPem);
  chmod(out.keyPath.c_str(), 0600);
  return true;
}

ProcessResult Run(const std::vector<std::string>& argv) {
  ProcessResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return result;
  }
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

bool Sign(const std::string& in, const std::string& out, const Identity& signer,
          const std::string& digest, const Identity* tsa, long long tsaTime, std::string* log) {
  std::vector<std::string> argv = {"osslsigncode", "sign", "-certs", signer.certPath,
                                   "-key", signer.keyPath, "-h", digest, "-n", "Vexlor test installer"};
  if (tsa) {
    argv.insert(argv.end(), {"-TSA-certs", tsa->certPath, "-TSA-key", tsa->keyPath, "-TSA-time",
                             std::to_string(tsaTime)});
  }
  argv.insert(argv.end(), {"-in", in, "-out", out});
  ProcessResult r = Run(argv);
  if (log) *log = r.output;
  return r.exitCode == 0;
}

namespace {

// One DER element's content; false when it does not fit.
bool DerContent(const std::string& der, size_t& pos, unsigned char wantTag, std::string* content) {
  if (pos + 2 > der.size() || static_cast<unsigned char>(der[pos]) != wantTag) return false;
  size_t len = static_cast<unsigned char>(der[pos + 1]);
  size_t h = 2;
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    if (n == 0 || n > 4 || pos + 2 + n > der.size()) return false;
    len = 0;
    for (size_t k = 0; k < n; ++k) len = (len << 8) | static_cast<unsigned char>(der[pos + 2 + k]);
    h += n;
  }
  if (pos + h + len > der.size()) return false;
  if (content) *content = der.substr(pos + h, len);
  pos += h + len;
  return true;
}

std::string Base64(const std::string& in, bool decode) {
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = decode ? BIO_new_mem_buf(in.data(), static_cast<int>(in.size())) : BIO_new(BIO_s_mem());
  BIO_push(b64, mem);
  std::string out;
  if (decode) {
    char buf[4096];
    int n;
    while ((n = BIO_read(b64, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  } else {
    BIO_write(b64, in.data(), static_cast<int>(in.size()));
    (void)BIO_flush(b64);
    char* p = nullptr;
    long n = BIO_get_mem_data(mem, &p);
    out.assign(p, static_cast<size_t>(n));
  }
  BIO_free_all(b64);
  return out;
}

// The countersignature response to a TimeStampRequest
// SEQUENCE { OID, SEQUENCE { OID, [0] { OCTET STRING signature } } }.
std::string LegacyTimestampResponse(const std::string& request, const Identity& tsa,
                                    long long when) {
  std::string der = Base64(request, true), seq, blob, tagged, signature;
  size_t pos = 0;
  if (!DerContent(der, pos, 0x30, &seq)) return std::string();
  pos = 0;
  std::string oid;
  if (!DerContent(seq, pos, 0x06, &oid) || !DerContent(seq, pos, 0x30, &blob)) return std::string();
  pos = 0;
  if (!DerContent(blob, pos, 0x06, &oid) || !DerContent(blob, pos, 0xa0, &tagged)) return std::string();
  pos = 0;
  if (!DerContent(tagged, pos, 0x04, &signature)) return std::string();

  BIO* cb = BIO_new_mem_buf(tsa.certPem.data(), static_cast<int>(tsa.certPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(tsa.keyPem.data(), static_cast<int>(tsa.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  PKCS7* p7 = PKCS7_new();
  std::string out;
  if (cert && key && p7 && PKCS7_set_type(p7, NID_pkcs7_signed) &&
      PKCS7_content_new(p7, NID_pkcs7_data)) {
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, cert, key, EVP_sha256());
    PKCS7_add_certificate(p7, cert);
    ASN1_TIME* t = ASN1_UTCTIME_set(nullptr, static_cast<time_t>(when));
    if (si && t) {
      PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                 OBJ_nid2obj(NID_pkcs7_data));
      PKCS7_add_signed_attribute(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, t);
      t = nullptr;  // owned by the attribute now
      BIO* data = PKCS7_dataInit(p7, nullptr);
      if (data) {
        BIO_write(data, signature.data(), static_cast<int>(signature.size()));
        (void)BIO_flush(data);
        if (PKCS7_dataFinal(p7, data)) {
          unsigned char* p = nullptr;
          const int n = i2d_PKCS7(p7, &p);
          if (n > 0) out = Base64(std::string(reinterpret_cast<char*>(p), static_cast<size_t>(n)), false);
          OPENSSL_free(p);
        }
        BIO_free_all(data);
      }
    }
    ASN1_TIME_free(t);
  }
  PKCS7_free(p7);
  EVP_PKEY_free(key);
  X509_free(cert);
  return out;
}

}  // namespace

LegacyTsaServer::LegacyTsaServer(const Identity& tsa, long long when)
    : tsa_(tsa), when_(when), server_(new httplib::Server) {
  server_->Post("/", [this](const httplib::Request& req, httplib::Response& res) {
    ++requests_;
    const std::string body = LegacyTimestampResponse(req.body, tsa_, when_);
    if (body.empty()) {
      res.status = 400;
      return;
    }
    res.set_content(body, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LegacyTsaServer::~LegacyTsaServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LegacyTsaServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

bool SignWithLegacyTimestamp(const std::string& in, const std::string& out, const Identity& signer,
                             const std::string& tsaUrl, std::string* log) {
  ProcessResult r = Run({"osslsigncode", "sign", "-certs", signer.certPath, "-key", signer.keyPath,
                         "-h", "sha256", "-t", tsaUrl, "-in", in, "-out", out});
  if (log) *log = r.output;
  return r.exitCode == 0;
}

OsslVerdict OsslVerify(const std::string& file, const std::string& caFile,
                       const std::string& tsaCaFile) {
  std::vector<std::string> argv = {"osslsigncode", "verify", "-CAfile", caFile};
  if (!tsaCaFile.empty()) argv.insert(argv.end(), {"-TSA-CAfile", tsaCaFile});
  argv.insert(argv.end(), {"-in", file});
  OsslVerdict v;
  v.run = Run(argv);
  v.ok = v.run.exitCode == 0 && v.run.output.find("Signature verification: ok") != std::string::npos;
  return v;
}

}  // namespace pefixture
