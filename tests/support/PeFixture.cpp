/*
 * Builds and inspects Authenticode test material. MinimalPe lays out a one-section PE image with a
 * correct checksum, and MakeIdentity issues RSA certificates and keys into a folder. Sign and
 * SignWithLegacyTimestamp run osslsigncode through Run, optionally against an in-process loopback
 * time-stamping server, either RFC 3161 (TsaServer) or the older countersignature form
 * (LegacyTsaServer). SignatureOf, WithSignature, WithAttributeCertificate and WithContentType read
 * or rewrite the PKCS#7 blob in a PE's certificate table. A small DER tree parser and encoder lets
 * them edit signatures byte for byte. OsslVerify runs osslsigncode verify and reads its verdict
 * lines.
 */
#include "PeFixture.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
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
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/SslHandles.h"
#include "TestUtil.h"
#include "platform/Owned.h"

// Declared so spawned tools inherit the test's environment, including PATH for posix_spawnp.
extern char** environ;

namespace pefixture {

namespace {

using platform::BioPtr;
using platform::BnPtr;
using platform::BytesPtr;
using platform::ExtPtr;
using platform::KeyPtr;
using platform::ObjPtr;
using platform::Pkcs7Ptr;
using platform::TimePtr;
using platform::TsRespCtxPtr;
using platform::TsRespPtr;
using platform::X509Ptr;

// These helpers write little-endian values with unchecked indexing, so callers must keep off plus
// the width inside b.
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
  // Each 16-bit word is added and the carry folded back at once. For example, 0xffff + 0x0002 =
  // 0x10001 folds to 0x0002.
  uint64_t sum = 0;
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    // The two words of the 32-bit CheckSum field are skipped. This relies on checksumOffset being
    // even, as it is for the header offsets used here.
    if (i == checksumOffset || i == checksumOffset + 2) continue;
    sum += static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8);
    sum = (sum & 0xffff) + (sum >> 16);
  }
  // An odd trailing byte is added as a low byte on its own.
  if (b.size() % 2) {
    sum += static_cast<uint8_t>(b.back());
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  // The length is added after the final fold, so a 0x400-byte file whose folded sum is 0x1234 gets
  // 0x1634.
  return static_cast<uint32_t>(sum + b.size());
}

std::string ToPem(X509* cert) {
  // The memory BIO's buffer is only valid while bio lives, so it is copied into the string before
  // bio is freed.
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

std::string KeyToPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  return std::string(p, static_cast<size_t>(n));
}

X509Ptr CertFromPem(const std::string& pem) {
  // The BIO only views pem's bytes, which outlive it here.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

KeyPtr KeyFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Passing the issuer lets authorityKeyIdentifier copy the issuer's key identifier. Self-signed
  // certificates pass themselves as issuer.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

std::string MinimalPe(size_t sectionBytes, bool pe32plus) {
  // Rounds the section up to the 0x200 file alignment, so 1000 bytes become 1024 and 512 stays
  // 512.
  const size_t raw = (sectionBytes + 0x1ff) & ~size_t{0x1ff};
  std::string b(kSectionOffset + raw, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // The PE header sits at 0x40, and its offset is stored at 0x3c, where loaders look for it.
  const size_t pe = 0x40;
  Put32(b, 0x3c, pe);
  std::memcpy(&b[pe], "PE\0\0", 4);
  const size_t coff = pe + 4;
  // Both sizes include room for 16 data directories, which are left zero here, so the image starts
  // unsigned.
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
  // SizeOfImage is the section's RVA, 0x1000, plus raw rounded to 0x1000. For example, raw 0x400
  // gives 0x2000.
  Put32(b, opt + 56, static_cast<uint32_t>(0x1000 + ((raw + 0xfff) & ~size_t{0xfff})));
  Put32(b, opt + 60, kSectionOffset);  // size of headers
  Put16(b, opt + 68, 2);               // GUI subsystem
  // PE32+ widens the stack and heap sizes to 64 bits, so NumberOfRvaAndSizes sits 16 bytes further
  // on than in PE32.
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
  // VirtualSize is the exact byte count, while SizeOfRawData is the rounded size in the file.
  Put32(b, sect + 8, static_cast<uint32_t>(sectionBytes));
  Put32(b, sect + 12, 0x1000);
  Put32(b, sect + 16, static_cast<uint32_t>(raw));
  Put32(b, sect + 20, kSectionOffset);
  Put32(b, sect + 36, 0x60000020);  // code, execute, read
  // Section contents: "ret" and a recognisable pattern.
  b[kSectionOffset] = static_cast<char>(0xc3);
  for (size_t i = 1; i < raw; ++i) b[kSectionOffset + i] = static_cast<char>((i * 7 + 3) & 0xff);
  // The checksum comes last because it covers every other byte of the finished image.
  Put32(b, opt + 64, PeChecksum(b, opt + 64));
  return b;
}

bool MakeIdentity(const std::string& dir, const std::string& name, Usage usage,
                  const Identity* issuer, long notBefore, long notAfter, Identity& out,
                  const Identity* sameKeyAs) {
  // A fresh 2048-bit RSA key is generated unless sameKeyAs supplies an existing key to reuse.
  KeyPtr key(sameKeyAs ? KeyFromPem(sameKeyAs->keyPem) : KeyPtr(EVP_RSA_gen(2048)));
  X509Ptr cert(X509_new());
  if (!key || !cert) return false;
  X509Ptr issuerCert;
  KeyPtr issuerKey;
  if (issuer) {
    issuerCert = CertFromPem(issuer->certPem);
    issuerKey = KeyFromPem(issuer->keyPem);
    // Without an issuer the certificate is self-signed.
    if (!issuerCert || !issuerKey) return false;
  }
  // The value 2 means an X.509 v3 certificate, which is needed for the extensions below.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof(serial));
  // Clearing the top bit keeps the random 128-bit serial a positive INTEGER.
  serial[0] &= 0x7f;
  BnPtr bn(BN_bin2bn(serial, sizeof(serial), nullptr));
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  // notBefore and notAfter are offsets in seconds from now. A negative value lies in the past, so
  // expired or not-yet-valid certificates can be made.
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
  // The subject key identifier is added before the authority key identifier so that a self-signed
  // certificate can refer to its own.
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
  // The certificate is signed with the issuer's key when there is an issuer, and with its own key
  // otherwise.
  if (X509_sign(cert.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256()) <= 0) return false;
  out.certPem = ToPem(cert.get());
  out.keyPem = KeyToPem(key.get());
  out.certPath = dir + "/" + name + ".crt.pem";
  out.keyPath = dir + "/" + name + ".key.pem";
  testutil::WriteAll(out.certPath, out.certPem);
  testutil::WriteAll(out.keyPath, out.keyPem);
  // Makes the key file readable by its owner only.
  chmod(out.keyPath.c_str(), 0600);
  return true;
}

// On a pipe or spawn failure, result is returned as default-constructed with no output.
ProcessResult Run(const std::vector<std::string>& argv) {
  ProcessResult result;
  int fds[2];
  // O_CLOEXEC on both ends leaves the child only the descriptors that dup2 copies to 1 and 2.
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  platform::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout and stderr go to the same pipe, so output holds both, interleaved.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks argv[0] up on PATH, so tools are found by bare name.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Only the child may hold the write end, or the reads below never see its end.
  writeEnd.reset();
  if (rc != 0) return result;
  char buf[4096];
  for (;;) {
    ssize_t n = read(readEnd.get(), buf, sizeof(buf));
    // Reads until end of file, which comes once every holder of the write end has closed it,
    // retrying on EINTR.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  readEnd.reset();
  int status = 0;
  // Reaps the child, retrying on EINTR, so no zombie is left.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal leaves exitCode at its default.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

// Success needs osslsigncode to exit 0 and, when a TSA is given, the server to have answered
// exactly one request. A signature written without a timestamp therefore counts as a failure.
bool Sign(const std::string& in, const std::string& out, const Identity& signer,
          const std::string& digest, const Identity* tsa, long long tsaTime, std::string* log) {
  std::vector<std::string> argv = {"osslsigncode", "sign", "-certs", signer.certPath,
                                   "-key", signer.keyPath, "-h", digest, "-n", "Vexlor test installer"};
  // The server lives until Sign returns, across the whole osslsigncode run.
  std::unique_ptr<TsaServer> server;
  if (tsa) {
    server.reset(new TsaServer(*tsa, tsaTime));
    if (!server->Ok()) {
      if (log) *log = "cannot start the time-stamping server";
      return false;
    }
    argv.insert(argv.end(), {"-ts", server->Url()});
  }
  argv.insert(argv.end(), {"-in", in, "-out", out});
  ProcessResult r = Run(argv);
  if (log) *log = r.output;
  return r.exitCode == 0 && (!server || server->Requests() == 1);
}

namespace {

// The state handed to the OpenSSL callbacks through their void pointer. It is a stack object that
// lives only for one response.
struct TsaTime {
  long long when;
  long serial;
};

// Every token carries the fixed `when` with zero microseconds, whatever the wall clock says.
int TsaTimeCb(TS_RESP_CTX*, void* data, long* sec, long* usec) {
  *sec = static_cast<long>(static_cast<TsaTime*>(data)->when);
  *usec = 0;
  return 1;
}

ASN1_INTEGER* TsaSerialCb(TS_RESP_CTX*, void* data) {
  ASN1_INTEGER* serial = ASN1_INTEGER_new();
  // The serial is incremented before use, so TsaServer's first request, which passes 1, yields
  // serial 2.
  if (serial) ASN1_INTEGER_set(serial, ++static_cast<TsaTime*>(data)->serial);
  return serial;
}

// A TimeStampResp (DER) to a TimeStampReq, from OpenSSL's responder; empty on failure.
std::string Rfc3161Response(const std::string& request, const Identity& tsa, long long when,
                            long serial) {
  X509Ptr cert = CertFromPem(tsa.certPem);
  KeyPtr key = KeyFromPem(tsa.keyPem);
  TsRespCtxPtr owned(TS_RESP_CTX_new());
  ObjPtr policy(OBJ_txt2obj("1.3.6.1.4.1.55555.1.1", 1));  // a test policy
  TS_RESP_CTX* ctx = owned.get();
  TsaTime data{when, serial};
  std::string out;
  // Only requests whose message imprint uses one of the four listed digests are accepted. Any
  // failed setup step leaves out empty.
  if (cert && key && ctx && policy && TS_RESP_CTX_set_signer_cert(ctx, cert.get()) &&
      TS_RESP_CTX_set_signer_key(ctx, key.get()) && TS_RESP_CTX_set_def_policy(ctx, policy.get()) &&
      TS_RESP_CTX_add_md(ctx, EVP_sha1()) && TS_RESP_CTX_add_md(ctx, EVP_sha256()) &&
      TS_RESP_CTX_add_md(ctx, EVP_sha384()) && TS_RESP_CTX_add_md(ctx, EVP_sha512())) {
    // The callbacks point at data, which stays alive through TS_RESP_create_response below.
    TS_RESP_CTX_set_time_cb(ctx, TsaTimeCb, &data);
    TS_RESP_CTX_set_serial_cb(ctx, TsaSerialCb, &data);
    BioPtr req(BIO_new_mem_buf(request.data(), static_cast<int>(request.size())));
    TsRespPtr resp(req ? TS_RESP_create_response(ctx, req.get()) : nullptr);
    unsigned char* p = nullptr;
    const int n = resp ? i2d_TS_RESP(resp.get(), &p) : 0;
    // Takes ownership of the buffer that i2d_TS_RESP allocated so it is freed.
    BytesPtr der(p);
    if (n > 0) out.assign(reinterpret_cast<char*>(der.get()), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

TsaServer::TsaServer(const Identity& tsa, long long when)
    : tsa_(tsa), when_(when), server_(new httplib::Server) {
  server_->Post("/", [this](const httplib::Request& req, httplib::Response& res) {
    // Runs on the server thread. requests_ counts every request, including those that fail.
    const int serial = ++requests_;
    const std::string body = Rfc3161Response(req.body, tsa_, when_, serial);
    if (body.empty()) {
      res.status = 500;
      return;
    }
    res.set_content(body, "application/timestamp-reply");
  });
  // Binding in the constructor means Url is valid as soon as it returns. The thread starts only if
  // binding succeeded.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ > 0) thread_ = std::thread([this] { server_->listen_after_bind(); });
}

TsaServer::~TsaServer() {
  // stop must come before join: listen_after_bind only returns after stop, so join alone would
  // block forever.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TsaServer::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

namespace {

// One DER element's content; false when it does not fit.
bool DerContent(const std::string& der, size_t& pos, unsigned char wantTag, std::string* content) {
  // Reads one tag-length-value element at pos and moves pos past it. The length is short-form or
  // up to four long-form bytes, so 30 82 01 00 means a SEQUENCE of 0x100 bytes with a 4-byte
  // header.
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

// Uses OpenSSL's base64 filter. Encoded output is wrapped in lines and decoding expects that form,
// so an empty string comes back on a setup failure.
std::string Base64(const std::string& in, bool decode) {
  BioPtr b64(BIO_new(BIO_f_base64()));
  BioPtr owned(decode ? BIO_new_mem_buf(in.data(), static_cast<int>(in.size()))
                      : BIO_new(BIO_s_mem()));
  if (!b64 || !owned) return std::string();
  // The chain is freed through its head.
  BIO* mem = owned.release();
  BIO_push(b64.get(), mem);
  std::string out;
  if (decode) {
    char buf[4096];
    int n;
    while ((n = BIO_read(b64.get(), buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  } else {
    BIO_write(b64.get(), in.data(), static_cast<int>(in.size()));
    (void)BIO_flush(b64.get());
    char* p = nullptr;
    long n = BIO_get_mem_data(mem, &p);
    out.assign(p, static_cast<size_t>(n));
  }
  return out;
}

// The countersignature response to a TimeStampRequest
// SEQUENCE { OID, SEQUENCE { OID, [0] { OCTET STRING signature } } }.
std::string LegacyTimestampResponse(const std::string& request, const Identity& tsa,
                                    long long when) {
  // The request is decoded and then unwrapped level by level. Only the inner OCTET STRING, the
  // signature being countersigned, is used; the OIDs are read but not checked.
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

  X509Ptr cert = CertFromPem(tsa.certPem);
  KeyPtr key = KeyFromPem(tsa.keyPem);
  Pkcs7Ptr owned(PKCS7_new());
  PKCS7* p7 = owned.get();
  std::string out;
  if (cert && key && p7 && PKCS7_set_type(p7, NID_pkcs7_signed) &&
      PKCS7_content_new(p7, NID_pkcs7_data)) {
    // The reply is signed PKCS#7 data whose content is that signature. It is signed by the TSA
    // certificate with SHA-256 and carries the fixed signing time.
    PKCS7_SIGNER_INFO* si = PKCS7_add_signature(p7, cert.get(), key.get(), EVP_sha256());
    PKCS7_add_certificate(p7, cert.get());
    TimePtr t(ASN1_UTCTIME_set(nullptr, static_cast<time_t>(when)));
    if (si && t) {
      PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                 OBJ_nid2obj(NID_pkcs7_data));
      // The attribute owns the time from here on.
      PKCS7_add_signed_attribute(si, NID_pkcs9_signingTime, V_ASN1_UTCTIME, t.release());
      // PKCS7_dataInit returns the BIO that the content is written to. PKCS7_dataFinal then
      // digests it and signs.
      BioPtr data(PKCS7_dataInit(p7, nullptr));
      if (data) {
        BIO_write(data.get(), signature.data(), static_cast<int>(signature.size()));
        (void)BIO_flush(data.get());
        if (PKCS7_dataFinal(p7, data.get())) {
          unsigned char* p = nullptr;
          const int n = i2d_PKCS7(p7, &p);
          BytesPtr encoded(p);
          // The reply goes back base64-encoded, like the request.
          if (n > 0)
            out = Base64(
                std::string(reinterpret_cast<char*>(encoded.get()), static_cast<size_t>(n)), false);
        }
      }
    }
  }
  return out;
}

}  // namespace

LegacyTsaServer::LegacyTsaServer(const Identity& tsa, long long when)
    : tsa_(tsa), when_(when), server_(new httplib::Server) {
  // An undecodable request gets status 400 and still counts as a request.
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
  // -t asks for the older countersignature timestamp. Unlike Sign, the number of server requests
  // is not checked here.
  ProcessResult r = Run({"osslsigncode", "sign", "-certs", signer.certPath, "-key", signer.keyPath,
                         "-h", "sha256", "-t", tsaUrl, "-in", in, "-out", out});
  if (log) *log = r.output;
  return r.exitCode == 0;
}

namespace {

// A DER element as a tree: constructed elements hold their children, primitive ones
// their content. Encoding a parsed tree gives back the same bytes for DER input.
struct Der {
  // The full identifier octet: class bits, the constructed bit 0x20, and a tag number below 31.
  unsigned char tag = 0;
  std::string content;    // primitive elements
  std::vector<Der> kids;  // constructed elements
  bool Constructed() const { return (tag & 0x20) != 0; }
};

// Parses one element at pos within [pos, end) and advances pos. Children are bounded by their
// parent's end. It rejects high tag numbers, indefinite lengths and lengths longer than four
// bytes, and appends to out.kids, so out must start empty.
bool ParseDer(const std::string& in, size_t& pos, size_t end, Der& out) {
  if (pos + 2 > end) return false;
  out.tag = static_cast<unsigned char>(in[pos]);
  if ((out.tag & 0x1f) == 0x1f) return false;
  size_t len = static_cast<unsigned char>(in[pos + 1]);
  size_t h = 2;
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    if (n == 0 || n > 4 || pos + 2 + n > end) return false;
    len = 0;
    for (size_t k = 0; k < n; ++k) len = (len << 8) | static_cast<unsigned char>(in[pos + 2 + k]);
    h += n;
  }
  // Comparing by subtraction avoids overflow with huge lengths, since earlier checks keep pos + h
  // within end.
  if (len > end - pos - h) return false;
  const size_t start = pos + h, stop = start + len;
  if (out.Constructed()) {
    for (size_t at = start; at < stop;) {
      out.kids.emplace_back();
      if (!ParseDer(in, at, stop, out.kids.back())) return false;
    }
  } else {
    out.content = in.substr(start, len);
  }
  pos = stop;
  return true;
}

std::string Tlv(unsigned char tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  // Minimal length form as DER requires: 0x7f takes one byte, and 0x100 becomes 82 01 00.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string bytes;
    for (size_t v = n; v; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
    out += static_cast<char>(0x80 | bytes.size());
    out += bytes;
  }
  return out + content;
}

std::string Encode(const Der& d) {
  if (!d.Constructed()) return Tlv(d.tag, d.content);
  std::string body;
  for (const Der& k : d.kids) body += Encode(k);
  // A constructed element is re-encoded from its children, so edits to kids change its length
  // automatically.
  return Tlv(d.tag, body);
}

std::string OidContent(const char* dotted) {
  ObjPtr obj(OBJ_txt2obj(dotted, 1));
  std::string out;
  // Only the encoded OID content, without tag and length, so it compares directly with a parsed
  // OID's content.
  if (obj) out.assign(reinterpret_cast<const char*>(OBJ_get0_data(obj.get())), OBJ_length(obj.get()));
  return out;
}

// The SignedData inside a ContentInfo, or null.
Der* SignedDataOf(Der& contentInfo) {
  // Expects ContentInfo as SEQUENCE { OID, [0] { SEQUENCE } }, and returns that inner SEQUENCE.
  if (contentInfo.tag != 0x30 || contentInfo.kids.size() != 2 || contentInfo.kids[1].tag != 0xa0 ||
      contentInfo.kids[1].kids.size() != 1 || contentInfo.kids[1].kids[0].tag != 0x30)
    return nullptr;
  return &contentInfo.kids[1].kids[0];
}

// The RFC 3161 token among the first signer's unsigned attributes, or null.
Der* TimestampTokenOf(Der& signedData) {
  // SignerInfos is the last SignedData field, and kids[0] is the first SignerInfo in it.
  if (signedData.kids.empty() || signedData.kids.back().tag != 0x31 ||
      signedData.kids.back().kids.empty())
    return nullptr;
  const std::string tsOid = OidContent("1.3.6.1.4.1.311.3.3.1");
  for (Der& field : signedData.kids.back().kids[0].kids) {
    if (field.tag != 0xa1) continue;  // [1] unsignedAttrs
    for (Der& attr : field.kids) {
      // The attribute must be an OID and a SET holding exactly one value, which is itself a
      // ContentInfo.
      if (attr.kids.size() == 2 && attr.kids[0].tag == 0x06 && attr.kids[0].content == tsOid &&
          attr.kids[1].tag == 0x31 && attr.kids[1].kids.size() == 1)
        return &attr.kids[1].kids[0];
    }
  }
  return nullptr;
}

Der Prim(unsigned char tag, const std::string& content) {
  Der d;
  d.tag = tag;
  d.content = content;
  return d;
}

Der Cons(unsigned char tag, std::vector<Der> kids) {
  Der d;
  d.tag = tag;
  d.kids = std::move(kids);
  return d;
}

// An attribute certificate (RFC 5755) of the shape public authorities send, tagged as
// the v2AttrCert choice. Nothing verifies it, so its signature is filler.
Der AttributeCertificate() {
  // Built as a fixed tree with no randomness, so every call returns identical bytes.
  const Der commonName = Cons(0x30, {Prim(0x06, OidContent("2.5.4.3")),
                                     Prim(0x0c, "Vexlor test attribute authority")});
  const Der name = Cons(0x30, {Cons(0x31, {commonName})});
  const Der algorithm =
      Cons(0x30, {Prim(0x06, OidContent("1.2.840.113549.1.1.11")), Prim(0x05, "")});
  const Der role = Cons(0x30, {Cons(0xa1, {Prim(0x86, "urn:vexlor:tsa")})});  // roleName URI
  const Der info = Cons(
      0x30, {Prim(0x02, std::string(1, '\x01')),                   // version v2
             Cons(0x30, {Cons(0xa1, {Cons(0xa4, {name})})}),       // holder: entityName
             Cons(0xa0, {Cons(0x30, {Cons(0xa4, {name})})}),       // issuer: v2Form
             algorithm,
             Prim(0x02, std::string("\x11\x22\x33\x44", 4)),       // serialNumber
             Cons(0x30, {Prim(0x18, "20200101000000Z"), Prim(0x18, "20400101000000Z")}),
             Cons(0x30, {Cons(0x30, {Prim(0x06, OidContent("2.5.4.72")), Cons(0x31, {role})})})});
  // The BIT STRING starts with a zero unused-bits byte, followed by 64 filler bytes.
  return Cons(0xa2, {info, algorithm, Prim(0x03, std::string(1, '\0') + std::string(64, '\x5a'))});
}

uint32_t Get32(const std::string& b, size_t off) {
  uint32_t v = 0;
  // Little-endian: bytes 78 56 34 12 read as 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[off + static_cast<size_t>(i)]);
  return v;
}

// The offsets of the CheckSum field and of the certificate-table directory entry.
bool PeOffsets(const std::string& pe, size_t& checksum, size_t& certDir) {
  if (pe.size() < 64) return false;
  // The optional header starts 24 bytes past the PE header offset: 4 for the signature and 20 for
  // the COFF header.
  const size_t opt = Get32(pe, 0x3c) + 24;
  if (opt + 2 > pe.size()) return false;
  const bool plus =
      static_cast<uint8_t>(pe[opt]) == 0x0b && static_cast<uint8_t>(pe[opt + 1]) == 0x02;
  checksum = opt + 64;
  // The data directories start 96 bytes into the optional header for PE32 and 112 for PE32+. The
  // certificate table is entry 4, each entry being 8 bytes. For MinimalPe's PE32 layout this gives
  // 0x58 + 96 + 32 = 0xd8.
  certDir = opt + (plus ? 112 : 96) + 4 * 8;
  return certDir + 8 <= pe.size();
}

}  // namespace

std::string SignatureOf(const std::string& pe) {
  size_t checksum, certDir;
  if (!PeOffsets(pe, checksum, certDir)) return std::string();
  const size_t table = Get32(pe, certDir);
  if (table == 0 || table + 8 > pe.size()) return std::string();
  // Each table entry begins with an 8-byte header: length, revision and type. The DER blob follows
  // it.
  size_t pos = table + 8;
  Der d;
  // The blob is bounded by the entry's own length, clipped to the file.
  const size_t end = std::min<size_t>(pe.size(), table + Get32(pe, table));
  if (!ParseDer(pe, pos, end, d)) return std::string();
  // Parsing finds the blob's true end, so the entry's padding to 8 bytes is left out.
  return pe.substr(table + 8, pos - table - 8);
}

std::string WithSignature(const std::string& pe, const std::string& signature) {
  size_t checksum, certDir;
  if (!PeOffsets(pe, checksum, certDir)) return std::string();
  const size_t table = Get32(pe, certDir);
  // Everything from an existing table onward is dropped, which assumes the table ends the file.
  // Without a table the whole file is kept.
  std::string out = pe.substr(0, table ? table : pe.size());
  out.resize((out.size() + 7) & ~size_t{7}, '\0');
  const size_t at = out.size();
  // The entry is padded to a multiple of 8: a 1001-byte signature gives 1009, which becomes 1016.
  const size_t length = (8 + signature.size() + 7) & ~size_t{7};
  std::string entry(8, '\0');
  Put32(entry, 0, static_cast<uint32_t>(length));
  // The revision and type say the entry holds PKCS#7 signed data.
  Put16(entry, 4, 0x0200);
  Put16(entry, 6, 0x0002);
  entry += signature;
  entry.resize(length, '\0');
  out += entry;
  Put32(out, certDir, static_cast<uint32_t>(at));
  Put32(out, certDir + 4, static_cast<uint32_t>(length));
  // The checksum is recomputed last, since the directory and the appended bytes changed the file.
  Put32(out, checksum, PeChecksum(out, checksum));
  return out;
}

std::string WithAttributeCertificate(const std::string& signature, CertificateSet where) {
  Der root;
  size_t pos = 0;
  // Input that does not re-encode to the same bytes is refused, so the only change in the output
  // is the added certificate.
  if (!ParseDer(signature, pos, signature.size(), root) || pos != signature.size() ||
      Encode(root) != signature)
    return std::string();
  Der* signedData = SignedDataOf(root);
  // For kTimestampToken, the edit goes into the SignedData of the nested RFC 3161 token instead of
  // the outer one.
  if (signedData && where == CertificateSet::kTimestampToken) {
    Der* token = TimestampTokenOf(*signedData);
    signedData = token ? SignedDataOf(*token) : nullptr;
  }
  // version, digestAlgorithms, encapContentInfo, then [0] certificates.
  if (!signedData || signedData->kids.size() < 4 || signedData->kids[3].tag != 0xa0)
    return std::string();
  // Appends to the [0] certificates set, which must already be present as the fourth field.
  signedData->kids[3].kids.push_back(AttributeCertificate());
  return Encode(root);
}

// Returns an empty string unless the blob parses as signed PKCS#7 with a signer and the key loads.
std::string WithContentType(const std::string& signature, const Identity& signer,
                            const std::string& oid) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(signature.data());
  Pkcs7Ptr owned(d2i_PKCS7(nullptr, &p, static_cast<long>(signature.size())));
  PKCS7* p7 = owned.get();
  KeyPtr key = KeyFromPem(signer.keyPem);
  std::string out;
  PKCS7_SIGNER_INFO* si = p7 && PKCS7_type_is_signed(p7)
                              ? sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0)
                              : nullptr;
  if (si && key) {
    const int at = X509at_get_attr_by_NID(si->auth_attr, NID_pkcs9_contentType, -1);
    if (at >= 0) platform::AttrPtr(X509at_delete_attr(si->auth_attr, at));  // taken out and freed
    // An empty oid only removes the contentType attribute. Otherwise the new OID replaces it.
    ObjPtr type(oid.empty() ? nullptr : OBJ_txt2obj(oid.c_str(), 1));
    const bool ok = oid.empty() || (type && PKCS7_add_signed_attribute(si, NID_pkcs9_contentType,
                                                                      V_ASN1_OBJECT, type.get()));
    if (ok) type.release();  // the attribute holds it now
    // PKCS7_SIGNER_INFO_sign signs with the info's own key reference.
    EVP_PKEY_up_ref(key.get());
    // The signer info's old key reference is taken into a KeyPtr and freed on return. The up-ref
    // above gives the signer info its own reference alongside key.
    const KeyPtr previous(si->pkey);
    si->pkey = key.get();
    unsigned char* bytes = nullptr;
    // Re-signing covers the changed authenticated attributes, so the signature stays valid over
    // them.
    const int n = ok && PKCS7_SIGNER_INFO_sign(si) == 1 ? i2d_PKCS7(p7, &bytes) : 0;
    BytesPtr der(bytes);
    if (n > 0) out.assign(reinterpret_cast<char*>(der.get()), static_cast<size_t>(n));
  }
  return out;
}

OsslVerdict OsslVerify(const std::string& file, const std::string& caFile,
                       const std::string& tsaCaFile) {
  std::vector<std::string> argv = {"osslsigncode", "verify", "-CAfile", caFile};
  if (!tsaCaFile.empty()) argv.insert(argv.end(), {"-TSA-CAfile", tsaCaFile});
  argv.insert(argv.end(), {"-in", file});
  OsslVerdict v;
  v.run = Run(argv);
  v.ran = v.run.exitCode >= 0;
  bool okLine = false, failedLine = false;
  size_t start = 0;
  while (start < v.run.output.size()) {
    size_t end = v.run.output.find('\n', start);
    if (end == std::string::npos) end = v.run.output.size();
    std::string line = v.run.output.substr(start, end - start);
    // Lines are matched exactly after a trailing CR is removed, so Windows-style line endings
    // still match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    okLine = okLine || line == "Signature verification: ok";
    failedLine = failedLine || line == "Signature verification: failed";
    start = end + 1;
  }
  // Any failed line wins over ok lines, for example when one of several signatures in the file
  // fails to verify.
  v.ok = v.run.exitCode == 0 && okLine && !failedLine;
  return v;
}

}  // namespace pefixture
