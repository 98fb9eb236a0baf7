// Owners of OpenSSL's objects: each is freed in one place, whichever way a function
// returns.
#pragma once
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/Owned.h"

namespace platform {

// BIO_free returns a result the owner has no use for; BIO_free_all also frees a chain
// pushed below the BIO, and is BIO_free for a single one.
inline void FreeBio(BIO* b) { BIO_free_all(b); }
// OPENSSL_free is a macro; buffers from i2d_* and ASN1_STRING_to_UTF8 need a function to
// point at.
inline void FreeBytes(unsigned char* p) { OPENSSL_free(p); }
// A stack whose certificates belong to someone else, and one that holds its own.
inline void FreeX509StackShallow(STACK_OF(X509)* s) { sk_X509_free(s); }
inline void FreeX509Stack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }

using BioPtr = Owned<BIO, FreeBio>;
using BytesPtr = Owned<unsigned char, FreeBytes>;
using BnPtr = Owned<BIGNUM, BN_free>;
using KeyPtr = Owned<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = Owned<X509, X509_free>;
using ExtPtr = Owned<X509_EXTENSION, X509_EXTENSION_free>;
using AttrPtr = Owned<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using ObjPtr = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using TimePtr = Owned<ASN1_TIME, ASN1_TIME_free>;
using Pkcs7Ptr = Owned<PKCS7, PKCS7_free>;
using StorePtr = Owned<X509_STORE, X509_STORE_free>;
using StoreCtxPtr = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using MdCtxPtr = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using SigPtr = Owned<X509_SIG, X509_SIG_free>;
using TstInfoPtr = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using CmsPtr = Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using TsRespPtr = Owned<TS_RESP, TS_RESP_free>;
using TsRespCtxPtr = Owned<TS_RESP_CTX, TS_RESP_CTX_free>;

}  // namespace platform
