#include "net/HttpTls.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <vector>

#include "package/DeploymentSettings.h"
#include "log/DiagnosticLog.h"
#include "platform/Owned.h"
#include "platform/Paths.h"

namespace httptls {

namespace {

// The certificates of one bundle file, parsed once. Never freed: handles configured
// with it may still be in use when the settings change.
struct ExtraCerts {
  std::string path;
  std::vector<X509*> certs;
};

std::mutex g_mutex;
const ExtraCerts* g_current = nullptr;
// Every bundle ever loaded, kept reachable on purpose (see ExtraCerts).
std::vector<ExtraCerts*>* g_all = new std::vector<ExtraCerts*>;

std::vector<X509*> ParsePem(const std::string& text) {
  std::vector<X509*> certs;
  platform::Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.push_back(cert);
  return certs;
}

const ExtraCerts* Current() {
  std::string path = ExtraBundlePath();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_current && g_current->path == path) return g_current;
  auto* extra = new ExtraCerts;
  extra->path = path;
  if (!path.empty()) {
    std::string text;
    if (platform::ReadFile(path, text)) extra->certs = ParsePem(text);
    if (extra->certs.empty()) LOG(INFO) << " Extra CA bundle unusable: " << path;
  }
  g_all->push_back(extra);
  g_current = extra;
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

std::string ExtraBundlePath() {
  std::string path = deployment::Get("Tls", "ExtraCaBundle");
  if (!path.empty() && path[0] != '/') path = platform::ProgramDir() + path;
  return path;
}

CURLcode ApplyTls(CURL* curl) {
  // Addresses come from server answers (the download information, Location headers):
  // they may only ever lead to HTTP or HTTPS, never to file://, ftp:// and the like.
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Every transfer is HTTP/1.1, also with servers that offer HTTP/2 over TLS.
  if (rc == CURLE_OK)
    rc = curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (rc != CURLE_OK) return rc;
  const ExtraCerts* extra = Current();
  if (extra->certs.empty()) return CURLE_OK;
  rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraCerts);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<ExtraCerts*>(extra));
  return rc;
}

}  // namespace httptls
