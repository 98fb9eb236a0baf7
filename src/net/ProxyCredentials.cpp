/*
 * Keeps the typed proxy credentials in one heap slot guarded by a mutex. Setting replaces and
 * destroys the previous copy, and clearing detaches it. Each transfer copies the slot out under
 * the lock before configuring its handle. Because ProxyCredentials wipes its bytes on destruction
 * and before assignment, every temporary copy made here is wiped when it goes.
 */
#include "net/ProxyCredentials.h"

#include <string.h>

#include <mutex>

namespace net {

namespace {

std::mutex g_mutex;
ProxyCredentials* g_typed = nullptr;  // owned; null while none are set

}  // namespace

void WipeText(std::string& text) {
  // explicit_bzero is kept even though the bytes are never read again.
  if (!text.empty()) explicit_bzero(&text[0], text.size());
  text.clear();
  // A short text lives inside the string itself; a long one's buffer was wiped above
  // and goes with shrink_to_fit.
  text.shrink_to_fit();
}

ProxyCredentials::ProxyCredentials(const ProxyCredentials& other) : user(other.user), password(other.password) {}

ProxyCredentials& ProxyCredentials::operator=(const ProxyCredentials& other) {
  if (this != &other) {
    // The old values are wiped before being overwritten, since assignment may reuse or free their
    // buffers.
    Wipe();
    user = other.user;
    password = other.password;
  }
  return *this;
}

void ProxyCredentials::Wipe() {
  WipeText(user);
  WipeText(password);
}

void SetTypedProxyCredentials(const ProxyCredentials& credentials) {
  // The copy is made before the lock is taken; the old one is deleted under it, and its destructor
  // wipes its bytes.
  auto* copy = new ProxyCredentials(credentials);
  std::lock_guard<std::mutex> lock(g_mutex);
  delete g_typed;
  g_typed = copy;
}

void ClearTypedProxyCredentials() {
  ProxyCredentials* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    gone = g_typed;
    g_typed = nullptr;
  }
  // It is deleted outside the lock, so the wipe does not hold up other callers.
  delete gone;
}

bool HasTypedProxyCredentials() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_typed != nullptr;
}

std::string ProxyWithoutUserInfo(const std::string& address) {
  size_t start = 0;
  const size_t scheme = address.find("://");
  // A "://" counts as the scheme only when no '/', '?', '#' or '@' comes before it. The last '@'
  // of the authority splits it, so "u:p@ss@h" still gives "h".
  if (scheme != std::string::npos && address.find_first_of("/?#@") >= scheme) start = scheme + 3;
  size_t end = address.find_first_of("/?#", start);
  if (end == std::string::npos) end = address.size();
  const size_t at = address.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return address;
  return address.substr(0, start) + address.substr(at + 1);
}

CURLcode ApplyTypedProxyCredentials(CURL* curl, const std::string& proxy) {
  if (proxy.empty() || proxy == "direct://") return CURLE_OK;
  ProxyCredentials typed;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_typed) return CURLE_OK;
    // The slot is copied under the lock so the setopt calls run without it; the copy's destructor
    // wipes it.
    typed = *g_typed;
  }
  // libcurl keeps its own copies; ours are wiped on the way out.
  std::string bare = ProxyWithoutUserInfo(proxy);
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROXY, bare.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, typed.user.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, typed.password.c_str());
  WipeText(bare);
  return rc;
}

}  // namespace net
