// Owners for the OpenSSL objects the test fixtures make, so that each is freed in one
// place whichever way a helper returns.
#pragma once
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/Owned.h"

namespace sslowners {

// BIO_free returns a result the owner has no use for; BIO_free_all also frees a chain
// pushed below the BIO, and is BIO_free for a single one.
inline void FreeBio(BIO* b) { BIO_free_all(b); }
// OPENSSL_free is a macro; buffers from i2d_* need a function to point at.
inline void FreeBytes(unsigned char* p) { OPENSSL_free(p); }

using BioPtr = platform::Owned<BIO, FreeBio>;
using BytesPtr = platform::Owned<unsigned char, FreeBytes>;
using BnPtr = platform::Owned<BIGNUM, BN_free>;
using KeyPtr = platform::Owned<EVP_PKEY, EVP_PKEY_free>;
using X509Ptr = platform::Owned<X509, X509_free>;
using ExtPtr = platform::Owned<X509_EXTENSION, X509_EXTENSION_free>;
using ObjPtr = platform::Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using TimePtr = platform::Owned<ASN1_TIME, ASN1_TIME_free>;
using Pkcs7Ptr = platform::Owned<PKCS7, PKCS7_free>;
using TsRespPtr = platform::Owned<TS_RESP, TS_RESP_free>;
using TsRespCtxPtr = platform::Owned<TS_RESP_CTX, TS_RESP_CTX_free>;

}  // namespace sslowners
