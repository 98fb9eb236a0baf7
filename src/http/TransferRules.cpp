#include "http/TransferRules.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/Owned.h"
#include "platform/Paths.h"

namespace http {

namespace {

// The certificates of one bundle file, parsed once. Never freed: handles configured with
// them may be in use until the process ends.
struct ExtraCerts {
  std::vector<X509*> certs;
};

std::vector<X509*> ParsePem(const std::string& text) {
  std::vector<X509*> certs;
  platform::Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.push_back(cert);
  return certs;
}

const ExtraCerts* Load(const std::string& path, bool& firstUnusable) {
  static std::mutex mutex;
  // Kept reachable on purpose (see ExtraCerts).
  static auto* loaded = new std::map<std::string, ExtraCerts*>;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded->find(path);
  if (it != loaded->end()) return it->second;
  auto* extra = new ExtraCerts;
  std::string text;
  if (platform::ReadFile(path, text)) extra->certs = ParsePem(text);
  firstUnusable = extra->certs.empty();
  (*loaded)[path] = extra;
  return extra;
}

// Runs once per TLS connection, after libcurl has loaded the system store into the
// context. Adding a certificate that is already there changes nothing.
CURLcode AddExtraCerts(CURL*, void* sslContext, void* extraCerts) {
  auto* extra = static_cast<const ExtraCerts*>(extraCerts);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (!store) return CURLE_SSL_CERTPROBLEM;
  for (X509* cert : extra->certs) X509_STORE_add_cert(store, cert);
  return CURLE_OK;
}

}  // namespace

CURLcode ApplyTransferRules(CURL* curl, const std::string& extraCaBundle, bool* firstUnusable) {
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK)
    rc = curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (rc != CURLE_OK || extraCaBundle.empty()) return rc;
  bool unusable = false;
  const ExtraCerts* extra = Load(extraCaBundle, unusable);
  if (firstUnusable) *firstUnusable = unusable;
  if (extra->certs.empty()) return CURLE_OK;
  rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraCerts);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<ExtraCerts*>(extra));
  return rc;
}

}  // namespace http
