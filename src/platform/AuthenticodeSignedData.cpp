// The PKCS#7 SignedData of an Authenticode signature: its DER made readable for
// OpenSSL's parser, the indirect data it signs, and its signer's signature.
#include <cstring>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "platform/AuthenticodeParts.h"
#include "platform/SslHandles.h"

namespace platform::authenticode {

using namespace wintrust;

const char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";

namespace {

// One DER element: tag byte, definite length; false when it does not fit the buffer.
bool ReadDer(const uint8_t* p, size_t len, uint8_t& tag, size_t& header, size_t& content) {
  if (len < 2) return false;
  tag = p[0];
  if ((tag & 0x1f) == 0x1f) return false;  // high tag numbers never occur here
  size_t n = p[1];
  size_t h = 2;
  if (n & 0x80) {
    size_t bytes = n & 0x7f;
    if (bytes == 0 || bytes > 4 || len < 2 + bytes) return false;  // no indefinite form
    n = 0;
    for (size_t i = 0; i < bytes; ++i) n = (n << 8) | p[2 + i];
    h += bytes;
  }
  if (n > len - h) return false;
  header = h;
  content = n;
  return true;
}

// A DER element's header: the tag and the definite length in its shortest form.
std::string DerHeader(uint8_t tag, size_t length) {
  std::string h(1, static_cast<char>(tag));
  if (length < 0x80) {
    h += static_cast<char>(length);
    return h;
  }
  std::string bytes;
  for (size_t n = length; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
  h += static_cast<char>(0x80 | bytes.size());
  return h + bytes;
}

bool ObjIs(const ASN1_OBJECT* obj, const char* dotted) {
  if (!obj) return false;
  ObjPtr want(OBJ_txt2obj(dotted, 1));
  return want && OBJ_cmp(obj, want.get()) == 0;
}

const char kSpcPeImageData[] = "1.3.6.1.4.1.311.2.1.15";

}  // namespace

// A SignedData's certificate set may hold, besides certificates, the other
// CertificateChoices ([0] to [3]: extended, attribute and other-format certificates);
// public time-stamping services add an attribute certificate. OpenSSL's PKCS#7 parser
// refuses them, and its CMS parser, which takes them, refuses the Authenticode content
// (a SEQUENCE where CMS wants an OCTET STRING). Nothing here judges those entries and
// no signer signs the certificate set, so they are dropped before the PKCS#7 parser
// sees the signature. False, with `out` untouched, when there is nothing to drop or the
// DER is not laid out as expected (the parser then judges it as it is).
bool DropNonCertificates(const std::string& der, std::string& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(der.data());
  uint8_t tag;
  size_t h, n;
  // ContentInfo { contentType, [0] { SignedData { version, digestAlgorithms,
  // contentInfo, [0] certificates OPTIONAL, ... } } }
  if (!ReadDer(p, der.size(), tag, h, n) || tag != 0x30) return false;
  const uint8_t* ci = p + h;
  const size_t ciLen = n;
  size_t oh, on;
  if (!ReadDer(ci, ciLen, tag, oh, on) || tag != 0x06) return false;
  const uint8_t* explicit0 = ci + oh + on;
  size_t eh, en;
  if (!ReadDer(explicit0, ciLen - oh - on, tag, eh, en) || tag != 0xa0) return false;
  size_t sh, sn;
  if (!ReadDer(explicit0 + eh, en, tag, sh, sn) || tag != 0x30) return false;
  const uint8_t* sd = explicit0 + eh + sh;
  size_t pos = 0;
  for (uint8_t want : {uint8_t{0x02}, uint8_t{0x31}, uint8_t{0x30}}) {
    size_t fh, fn;
    if (!ReadDer(sd + pos, sn - pos, tag, fh, fn) || tag != want) return false;
    pos += fh + fn;
  }
  size_t ch, cn;
  if (!ReadDer(sd + pos, sn - pos, tag, ch, cn) || tag != 0xa0) return false;
  std::string kept;
  bool dropped = false;
  for (size_t c = 0; c < cn;) {
    size_t xh, xn;
    if (!ReadDer(sd + pos + ch + c, cn - c, tag, xh, xn)) return false;
    if (tag >= 0xa0 && tag <= 0xa3) dropped = true;
    else kept.append(reinterpret_cast<const char*>(sd + pos + ch + c), xh + xn);
    c += xh + xn;
  }
  if (!dropped) return false;
  std::string signedData(reinterpret_cast<const char*>(sd), pos);
  signedData += DerHeader(0xa0, kept.size()) + kept;
  signedData.append(reinterpret_cast<const char*>(sd + pos + ch + cn), sn - pos - ch - cn);
  signedData = DerHeader(0x30, signedData.size()) + signedData;
  std::string content(reinterpret_cast<const char*>(ci), oh + on);
  content += DerHeader(0xa0, signedData.size()) + signedData;
  out = DerHeader(0x30, content.size()) + content;
  return true;
}

uint32_t ReadIndirectData(PKCS7* p7, IndirectData& out) {
  PKCS7* content = p7->d.sign->contents;
  if (!content || !ObjIs(content->type, kSpcIndirectData)) return CRYPT_E_BAD_MSG;
  ASN1_TYPE* other = content->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) return CRYPT_E_BAD_MSG;
  const uint8_t* der = ASN1_STRING_get0_data(other->value.sequence);
  const size_t derLen = static_cast<size_t>(ASN1_STRING_length(other->value.sequence));
  uint8_t tag;
  size_t h, n;
  if (!der || !ReadDer(der, derLen, tag, h, n) || tag != 0x30) return CRYPT_E_BAD_MSG;
  const uint8_t* body = der + h;
  const size_t bodyLen = n;
  out.signedBytes.assign(reinterpret_cast<const char*>(body), bodyLen);
  // SpcAttributeTypeAndOptionalValue: it must describe PE image data.
  size_t h1, n1;
  if (!ReadDer(body, bodyLen, tag, h1, n1) || tag != 0x30) return CRYPT_E_BAD_MSG;
  {
    const uint8_t* q = body + h1;
    size_t h2, n2;
    if (!ReadDer(q, n1, tag, h2, n2) || tag != 0x06) return CRYPT_E_BAD_MSG;
    const unsigned char* oidp = q;
    ObjPtr oid(d2i_ASN1_OBJECT(nullptr, &oidp, static_cast<long>(h2 + n2)));
    if (!oid) return CRYPT_E_BAD_MSG;
    if (!ObjIs(oid.get(), kSpcPeImageData)) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  // DigestInfo.
  const uint8_t* di = body + h1 + n1;
  const size_t diLen = bodyLen - h1 - n1;
  size_t h3, n3;
  if (!ReadDer(di, diLen, tag, h3, n3) || tag != 0x30) return CRYPT_E_BAD_MSG;
  const unsigned char* dip = di;
  SigPtr sig(d2i_X509_SIG(nullptr, &dip, static_cast<long>(h3 + n3)));
  if (!sig) return CRYPT_E_BAD_MSG;
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(sig.get(), &alg, &digest);
  const ASN1_OBJECT* algObj = nullptr;
  X509_ALGOR_get0(&algObj, nullptr, nullptr, alg);
  // The algorithms signing tools offer for the image hash.
  switch (OBJ_obj2nid(algObj)) {
    case NID_md5: out.md = EVP_md5(); break;
    case NID_sha1: out.md = EVP_sha1(); break;
    case NID_sha256: out.md = EVP_sha256(); break;
    case NID_sha384: out.md = EVP_sha384(); break;
    case NID_sha512: out.md = EVP_sha512(); break;
    default: return CRYPT_E_UNKNOWN_ALGO;
  }
  if (!digest || ASN1_STRING_length(digest) != EVP_MD_get_size(out.md)) return CRYPT_E_BAD_MSG;
  out.digest.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(digest)),
                    static_cast<size_t>(ASN1_STRING_length(digest)));
  return kOk;
}

// The signer's signature. With authenticated attributes (the usual case) their
// messageDigest must be the digest of the indirect data and the signature covers their
// DER encoding; without, the signature covers the indirect data itself. Done by hand
// rather than through PKCS7_verify, whose memory-BIO path leaks on malformed input.
uint32_t VerifySigner(PKCS7_SIGNER_INFO* si, X509* signer, const std::string& content,
                      const char* contentType) {
  const EVP_MD* md = si->digest_alg ? EVP_get_digestbyobj(si->digest_alg->algorithm) : nullptr;
  EVP_PKEY* key = X509_get0_pubkey(signer);
  if (!md) return CRYPT_E_UNKNOWN_ALGO;
  if (!key || !si->enc_digest) return NTE_BAD_SIGNATURE;
  std::string signedData;
  STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_signed_attributes(si);
  if (sk_X509_ATTRIBUTE_num(attrs) > 0) {
    // Signed attributes name the signed content's type: exactly one single-valued
    // attribute. (A countersignature has no content type of its own.)
    if (contentType) {
      const int at = X509at_get_attr_by_NID(attrs, NID_pkcs9_contentType, -1);
      if (at < 0 || X509at_get_attr_by_NID(attrs, NID_pkcs9_contentType, at) >= 0)
        return CRYPT_E_BAD_MSG;
      X509_ATTRIBUTE* attr = X509at_get_attr(attrs, at);
      ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attr, 0);
      if (X509_ATTRIBUTE_count(attr) != 1 || !type || type->type != V_ASN1_OBJECT ||
          !ObjIs(type->value.object, contentType))
        return CRYPT_E_BAD_MSG;
    }
    ASN1_OCTET_STRING* want = PKCS7_digest_from_attributes(attrs);
    if (!want) return CRYPT_E_BAD_MSG;
    unsigned char got[EVP_MAX_MD_SIZE];
    unsigned int gotLen = 0;
    if (EVP_Digest(content.data(), content.size(), got, &gotLen, md, nullptr) != 1)
      return TRUST_E_SYSTEM_ERROR;
    if (ASN1_STRING_length(want) != static_cast<int>(gotLen) ||
        std::memcmp(ASN1_STRING_get0_data(want), got, gotLen) != 0)
      return NTE_BAD_SIGNATURE;
    unsigned char* der = nullptr;
    const int derLen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(attrs), &der,
                                     ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    const BytesPtr owned(der);
    if (derLen <= 0 || !der) return CRYPT_E_BAD_MSG;
    signedData.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(derLen));
  } else {
    signedData = content;
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) return TRUST_E_SYSTEM_ERROR;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return NTE_BAD_SIGNATURE;
  const int ok = EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                                  static_cast<size_t>(ASN1_STRING_length(si->enc_digest)),
                                  reinterpret_cast<const unsigned char*>(signedData.data()),
                                  signedData.size());
  return ok == 1 ? kOk : NTE_BAD_SIGNATURE;
}

}  // namespace platform::authenticode
