// Whom an Authenticode signature is trusted from: the certificate chain to the anchors,
// valid for code signing at the time that counts, the timestamps that fix that time,
// the distrust list and the publisher; and the helpers that write those settings.
#include <algorithm>
#include <cstring>
#include <ctime>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/AuthenticodeParts.h"
#include "platform/SslHandles.h"
#include "platform/Text.h"

namespace platform {

using namespace wintrust;

namespace authenticode {

namespace {

const char kSpcRfc3161Timestamp[] = "1.3.6.1.4.1.311.3.3.1";

std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), md, &len) != 1) return std::string();
  return platform::LowerHex(md, len);
}

std::string NormalFingerprint(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == ':' || c == ' ' || c == '\t') continue;
    s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return s;
}

// The subject's common name in UTF-8; empty when it has none.
std::string CommonName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return std::string();
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  const BytesPtr owned(utf8);
  return n > 0 && utf8 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
}

// The anchors: the system's store when asked for, plus the configured PEM certificates.
StorePtr MakeStore(const TrustConfig& config) {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  if (config.useSystemStore) X509_STORE_set_default_paths(store.get());
  if (!config.extraAnchorsPem.empty()) {
    BioPtr bio(BIO_new_mem_buf(config.extraAnchorsPem.data(),
                               static_cast<int>(config.extraAnchorsPem.size())));
    while (bio) {
      X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!cert) break;
      X509_STORE_add_cert(store.get(), cert.get());  // takes its own reference
    }
    ERR_clear_error();
  }
  return store;
}

bool AsnTimeToUnix(const ASN1_TIME* t, time_t& out) {
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  out = timegm(&tm);
  return true;
}

// The message imprint of an RFC 3161 token: the digest of `data` with the token's
// algorithm, which must carry no parameters.
bool ImprintMatches(TS_TST_INFO* info, const ASN1_OCTET_STRING* data) {
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
  X509_ALGOR* alg = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
  ASN1_OCTET_STRING* want = imprint ? TS_MSG_IMPRINT_get_msg(imprint) : nullptr;
  if (!alg || !want) return false;
  const ASN1_OBJECT* algObj = nullptr;
  int paramType = V_ASN1_UNDEF;
  const void* param = nullptr;
  X509_ALGOR_get0(&algObj, &paramType, &param, alg);
  if (param && paramType != V_ASN1_NULL) return false;
  const EVP_MD* md = EVP_get_digestbyobj(algObj);
  unsigned char got[EVP_MAX_MD_SIZE];
  unsigned int gotLen = 0;
  if (!md || EVP_Digest(ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data)),
                        got, &gotLen, md, nullptr) != 1)
    return false;
  return ASN1_STRING_length(want) == static_cast<int>(gotLen) &&
         std::memcmp(ASN1_STRING_get0_data(want), got, gotLen) == 0;
}

// The token's signer must be the certificate its ESS signing-certificate attribute
// (version 1 or 2) names, and the rest of that chain any other certificates it names.
bool SigningCertificateMatches(CMS_SignerInfo* si, STACK_OF(X509)* chain) {
  using EssPtr = Owned<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free>;
  using EssV2Ptr = Owned<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
  EssPtr v1;
  EssV2Ptr v2;
  if (auto* s = static_cast<ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
          si, OBJ_nid2obj(NID_id_smime_aa_signingCertificate), -3, V_ASN1_SEQUENCE))) {
    const unsigned char* p = ASN1_STRING_get0_data(s);
    v1.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, ASN1_STRING_length(s)));
    if (!v1) return false;
  }
  if (auto* s = static_cast<ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
          si, OBJ_nid2obj(NID_id_smime_aa_signingCertificateV2), -3, V_ASN1_SEQUENCE))) {
    const unsigned char* p = ASN1_STRING_get0_data(s);
    v2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, ASN1_STRING_length(s)));
    if (!v2) return false;
  }
  return OSSL_ESS_check_signing_certs(v1.get(), v2.get(), chain, 1) == 1;
}

// Code-signing usage: the signer's extended key usage, when it has one, names code
// signing and its key usage, when present, allows signatures; an issuer restricted by
// extended key usage must allow code signing too.
bool ValidForCodeSigning(STACK_OF(X509)* chain) {
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    X509* c = sk_X509_value(chain, i);
    const uint32_t flags = X509_get_extension_flags(c);
    const uint32_t xku = X509_get_extended_key_usage(c);
    if (i == 0) {
      if ((flags & EXFLAG_XKUSAGE) && !(xku & XKU_CODE_SIGN)) return false;
      if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(c) & KU_DIGITAL_SIGNATURE)) return false;
    } else if ((flags & EXFLAG_XKUSAGE) && !(xku & (XKU_CODE_SIGN | XKU_ANYEKU))) {
      return false;
    }
  }
  return true;
}

X509Ptr ReadPemCertificate(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return cert;
}

}  // namespace

bool IsDistrusted(X509* cert, const std::vector<std::string>& distrust) {
  if (distrust.empty() || !cert) return false;
  const std::string fp = Fingerprint(cert);
  for (const std::string& d : distrust)
    if (!fp.empty() && NormalFingerprint(d) == fp) return true;
  return false;
}

// SHA-256 of the certificate's SubjectPublicKeyInfo as encoded in it.
std::string KeySha256(X509* cert) {
  unsigned char* der = nullptr;
  const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  const BytesPtr owned(der);
  if (len <= 0 || !der) return std::string();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(len), md, &mdLen, EVP_sha256(), nullptr) == 1;
  return ok ? platform::LowerHex(md, mdLen) : std::string();
}

// The subject on one line for the log: RFC 2253, UTF-8 kept, control characters escaped.
std::string SubjectLine(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                                 XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return std::string();
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Whether the signer is the configured publisher (always, when none is configured).
bool IsPublisher(X509* signer, const std::string& keySha256, const TrustConfig& config) {
  if (!config.publisherKeys.empty() &&
      std::none_of(config.publisherKeys.begin(), config.publisherKeys.end(),
                   [&](const std::string& k) { return NormalFingerprint(k) == keySha256; }))
    return false;
  return config.publisherName.empty() || CommonName(signer) == config.publisherName;
}

// An RFC 3161 timestamp countersignature over the signer's signature value. Returns
// kOk with `when` set when a valid one is present, TRUST_E_NOSIGNATURE when there is
// none, TRUST_E_TIME_STAMP when one is present but does not verify.
//
// The token is read with the CMS parser: public time-stamping services put an
// attribute certificate in its certificate set, which the PKCS#7 parser (and so
// TS_RESP_verify_token) refuses. The checks are those of TS_RESP_verify_token with
// version, signature and data: one signer, found among the token's certificates and
// named by its signing-certificate attribute, chaining to a trusted root for time
// stamping at the stamped time; the signature over the TSTInfo; version 1; the
// imprint of the signature value.
uint32_t ReadTimestamp(PKCS7_SIGNER_INFO* si, const TrustConfig& config, time_t& when) {
  STACK_OF(X509_ATTRIBUTE)* unauth = PKCS7_get_attributes(si);
  ObjPtr tsOid(OBJ_txt2obj(kSpcRfc3161Timestamp, 1));
  if (!unauth || !tsOid) return TRUST_E_NOSIGNATURE;
  const int idx = X509at_get_attr_by_OBJ(unauth, tsOid.get(), -1);
  if (idx < 0) return TRUST_E_NOSIGNATURE;
  X509_ATTRIBUTE* attr = X509at_get_attr(unauth, idx);
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
  const ASN1_OCTET_STRING* sigValue = si->enc_digest;
  if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence || !sigValue)
    return TRUST_E_TIME_STAMP;
  const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
  CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
  if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed ||
      OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo)
    return TRUST_E_TIME_STAMP;
  ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(token.get());
  if (!content || !*content || sk_CMS_SignerInfo_num(infos) != 1) return TRUST_E_TIME_STAMP;
  const unsigned char* q = ASN1_STRING_get0_data(*content);
  TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, ASN1_STRING_length(*content)));
  if (!info || TS_TST_INFO_get_version(info.get()) != 1 || !ImprintMatches(info.get(), sigValue))
    return TRUST_E_TIME_STAMP;
  time_t stampedAt = 0;
  if (!AsnTimeToUnix(TS_TST_INFO_get_time(info.get()), stampedAt)) return TRUST_E_TIME_STAMP;

  // The signature over the content; the signer's certificate is judged below.
  if (CMS_verify(token.get(), nullptr, nullptr, nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return TRUST_E_TIME_STAMP;
  Owned<STACK_OF(X509), FreeX509StackShallow> signers(CMS_get0_signers(token.get()));
  if (!signers || sk_X509_num(signers.get()) != 1) return TRUST_E_TIME_STAMP;
  X509* tsa = sk_X509_value(signers.get(), 0);

  // The authority's certificate must have been valid when it stamped, not necessarily
  // today (the signature verified here proves the stamp was made with its key).
  StorePtr store = MakeStore(config);
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  Owned<STACK_OF(X509), FreeX509Stack> certs(CMS_get1_certs(token.get()));
  if (!store || !ctx) return TRUST_E_SYSTEM_ERROR;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), tsa, certs.get()) != 1)
    return TRUST_E_SYSTEM_ERROR;
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_TIMESTAMP_SIGN);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), stampedAt);
  if (X509_verify_cert(ctx.get()) != 1) return TRUST_E_TIME_STAMP;
  if (!SigningCertificateMatches(sk_CMS_SignerInfo_value(infos, 0),
                                 X509_STORE_CTX_get0_chain(ctx.get())))
    return TRUST_E_TIME_STAMP;
  when = stampedAt;
  return kOk;
}

// A legacy Authenticode timestamp: a PKCS#9 countersignature (a SignerInfo) over the
// signer's signature value, made by an authority whose certificate travels in the
// signature's certificate bag; its signingTime attribute is the time. Same answers as
// ReadTimestamp.
uint32_t ReadCounterSignature(PKCS7* p7, PKCS7_SIGNER_INFO* si, const TrustConfig& config,
                              time_t& when) {
  ASN1_TYPE* value = PKCS7_get_attribute(si, NID_pkcs9_countersignature);
  if (!value) return TRUST_E_NOSIGNATURE;
  if (value->type != V_ASN1_SEQUENCE || !value->value.sequence || !si->enc_digest)
    return TRUST_E_TIME_STAMP;
  const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
  Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free> counter(
      d2i_PKCS7_SIGNER_INFO(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
  if (!counter || !counter->issuer_and_serial) return TRUST_E_TIME_STAMP;
  X509* tsa = X509_find_by_issuer_and_serial(p7->d.sign->cert,
                                             counter->issuer_and_serial->issuer,
                                             counter->issuer_and_serial->serial);
  ASN1_TYPE* timeAttr = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
  if (!tsa || !timeAttr) return TRUST_E_TIME_STAMP;
  time_t stampedAt = 0;
  if ((timeAttr->type != V_ASN1_UTCTIME && timeAttr->type != V_ASN1_GENERALIZEDTIME) ||
      !AsnTimeToUnix(timeAttr->value.utctime, stampedAt))
    return TRUST_E_TIME_STAMP;
  // Authenticated attributes are required: the signature value is their messageDigest.
  if (sk_X509_ATTRIBUTE_num(PKCS7_get_signed_attributes(counter.get())) <= 0)
    return TRUST_E_TIME_STAMP;
  const std::string stamped(reinterpret_cast<const char*>(ASN1_STRING_get0_data(si->enc_digest)),
                            static_cast<size_t>(ASN1_STRING_length(si->enc_digest)));
  if (VerifySigner(counter.get(), tsa, stamped, nullptr) != kOk) return TRUST_E_TIME_STAMP;
  // The authority's chain, at the time it stamped, for time stamping.
  StorePtr store = MakeStore(config);
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return TRUST_E_SYSTEM_ERROR;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), tsa, p7->d.sign->cert) != 1)
    return TRUST_E_SYSTEM_ERROR;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
  X509_VERIFY_PARAM_set_time(param, stampedAt);
  if (X509_verify_cert(ctx.get()) != 1) return TRUST_E_TIME_STAMP;
  const uint32_t flags = X509_get_extension_flags(tsa);
  if ((flags & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(tsa) & XKU_TIMESTAMP))
    return TRUST_E_TIME_STAMP;
  when = stampedAt;
  return kOk;
}

uint32_t VerifyChain(PKCS7* p7, X509* signer, const TrustConfig& config, const time_t* at) {
  StorePtr store = MakeStore(config);
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return TRUST_E_SYSTEM_ERROR;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert) != 1)
    return TRUST_E_SYSTEM_ERROR;
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);  // code signing is checked below
  if (at) X509_VERIFY_PARAM_set_time(param, *at);
  const int ok = X509_verify_cert(ctx.get());
  ERR_clear_error();
  // The chain as far as it was built, even when it failed: a distrusted issuer is
  // reported as such whether or not the rest of the chain holds.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(chain); ++i)
    if (IsDistrusted(sk_X509_value(chain, i), config.distrustSha256))
      return TRUST_E_EXPLICIT_DISTRUST;
  if (ok != 1) return TRUST_E_SUBJECT_NOT_TRUSTED;
  if (!ValidForCodeSigning(chain)) return TRUST_E_SUBJECT_NOT_TRUSTED;
  return kOk;
}

}  // namespace authenticode

using namespace authenticode;

std::string CertificateSha256(const std::string& pem) {
  X509Ptr cert = ReadPemCertificate(pem);
  return cert ? Fingerprint(cert.get()) : std::string();
}

std::string PublicKeySha256(const std::string& pem) {
  X509Ptr cert = ReadPemCertificate(pem);
  return cert ? KeySha256(cert.get()) : std::string();
}

bool ParseSha256List(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  bool ok = true;
  std::string cur;
  auto take = [&] {
    if (cur.empty()) return;
    std::string value = NormalFingerprint(cur);
    ok = ok && value.size() == 64 &&
         value.find_first_not_of("0123456789abcdef") == std::string::npos;
    out.push_back(value);
    cur.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') take();
    else cur += c;
  }
  take();
  return ok;
}

}  // namespace platform
