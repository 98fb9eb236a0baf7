// The reporting library's transfers on libcurl: the rules every request follows and the
// plain GET of the log service's answers.
#pragma once
#include <curl/curl.h>

#include <memory>
#include <string>

namespace weblog {

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using CurlHeaders = std::unique_ptr<curl_slist, ListCleanup>;

// Only HTTP and HTTPS (also across redirects), HTTP/1.1, no signals, and the extra
// authorities of `extraCaBundle` (a PEM file; empty: none) trusted besides the system's
// store. Peer and host-name verification stay on.
CURLcode ApplyTransferRules(CURL* curl, const std::string& extraCaBundle);

// The log service's answers are short texts (an address, a user id, a CSV line, a query
// answer): a longer answer is refused, never cut and parsed.
constexpr size_t kGetAnswerCap = 256 * 1024;

// GET with the log service's header block, 6-second connect and receive limits and
// automatic content decoding. 0 when the answer had status 200 and its whole body (at
// most kGetAnswerCap bytes) was read, else -1 (`body` then empty).
int HttpGetText(const std::string& url, std::string& body, const std::string& extraCaBundle);

}  // namespace weblog
