/*
 * Performs the library's plain text GETs over libcurl. HttpGetText builds one handle and applies
 * the shared transfer rules, a fixed header block, time limits and a write callback that caps the
 * body. It then chooses a proxy through ApplyProxy and hands the body back only for status 200. A
 * process-wide atomic flag decides whether proxies follow the desktop's settings, and ApplyProxy
 * reads it on every request, so a change reaches later transfers.
 */
#include "weblog/HttpText.h"

#include <atomic>

#include "http/TransferRules.h"

namespace weblog {

namespace {

// Where Keep appends the received bytes; cap is the most the body may hold in total.
struct Sink {
  std::string* text;
  size_t cap;
};

size_t Keep(char* data, size_t size, size_t count, void* out) {
  Sink* sink = static_cast<Sink*>(out);
  size_t n = size * count;
  // A return other than n makes libcurl stop the transfer with a write error, so the caller gets
  // -1 rather than a cut body. With cap 262144, 262000 bytes held and a 200-byte chunk, 262200
  // exceeds cap and the transfer ends.
  if (sink->text->size() + n > sink->cap) return 0;  // ends the transfer: too long
  sink->text->append(data, n);
  return n;
}

// Once an option fails, later Set calls do nothing, so rc keeps the first failure.
template <typename T>
void Set(CURL* curl, CURLoption option, T value, CURLcode& rc) {
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
}

// Atomic because SetSetting may change it while another thread's transfer reads it.
std::atomic<bool> g_followDesktop{false};

}  // namespace

void FollowDesktopProxy(bool on) { g_followDesktop = on; }

bool FollowsDesktopProxy() { return g_followDesktop; }

CURLcode ApplyProxy(CURL* curl, const std::string& url, const std::string& fileProxy, http::ProxyRoute& route) {
  if (!fileProxy.empty()) {
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROXY, fileProxy.c_str());
    return rc == CURLE_OK ? http::AcceptAnyProxyScheme(curl) : rc;
  }
  if (FollowsDesktopProxy()) return route.Apply(curl, url);
  return http::AcceptAnyProxyScheme(curl);
}

CURLcode ApplyTransferRules(CURL* curl, const std::string& extraCaBundle) {
  CURLcode rc = http::ApplyTransferRules(curl, extraCaBundle);
  Set(curl, CURLOPT_NOSIGNAL, 1L, rc);
  Set(curl, CURLOPT_MAXREDIRS, 5L, rc);
  return rc;
}

int HttpGetText(const std::string& url, std::string& body, const std::string& extraCaBundle) {
  body.clear();
  if (url.empty()) return -1;
  CurlHandle curl(curl_easy_init());
  if (!curl) return -1;
  CurlHeaders headers;
  for (const char* line :
       {"Accept: */*", "Accept-Language: zh-cn", "Pragma: no-cache",
        "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)"}) {
    // The old list is released before reset because curl_slist_append can return the same head it
    // was given, and reset would otherwise free the list just extended; on failure headers still
    // owns the old list.
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (!next) return -1;
    headers.release();
    headers.reset(next);
  }
  std::string received;
  Sink sink{&received, kGetAnswerCap};
  CURLcode rc = ApplyTransferRules(curl.get(), extraCaBundle);
  Set(curl.get(), CURLOPT_URL, url.c_str(), rc);
  Set(curl.get(), CURLOPT_HTTPHEADER, headers.get(), rc);
  // libcurl sends "Accept-Encoding: gzip, deflate" itself and decodes the answer.
  Set(curl.get(), CURLOPT_ACCEPT_ENCODING, "gzip, deflate", rc);
  Set(curl.get(), CURLOPT_FOLLOWLOCATION, 1L, rc);
  Set(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 6000L, rc);
  // The receive limit: no byte for 6 seconds ends the transfer; a whole answer may take
  // at most a minute, so a trickle cannot hold the caller for ever.
  Set(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L, rc);
  Set(curl.get(), CURLOPT_LOW_SPEED_TIME, 6L, rc);
  Set(curl.get(), CURLOPT_TIMEOUT, 60L, rc);
  Set(curl.get(), CURLOPT_WRITEFUNCTION, Keep, rc);
  Set(curl.get(), CURLOPT_WRITEDATA, &sink, rc);
  http::ProxyRoute route;
  if (rc == CURLE_OK) rc = ApplyProxy(curl.get(), url, std::string(), route);
  if (rc == CURLE_OK) {
    rc = curl_easy_perform(curl.get());
    // Done hears the outcome only when the transfer ran.
    route.Done(rc);
  }
  long status = 0;
  // status stays 0 after a failed transfer, so the check below fails either way.
  if (rc == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || status != 200) return -1;
  // The body is handed over only on success; otherwise it stays as cleared above.
  body.swap(received);
  return 0;
}

}  // namespace weblog
