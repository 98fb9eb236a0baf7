// The reporting library's transfers on libcurl: the rules every request follows and the
// plain GET of the log service's answers.
#pragma once
#include <curl/curl.h>

#include <string>

#include "http/CurlHandles.h"

namespace weblog {

using CurlHandle = http::CurlEasy;
using CurlHeaders = http::CurlList;

// The program's transfer rules (http::ApplyTransferRules: HTTP and HTTPS only, HTTP/1.1,
// the extra authorities of `extraCaBundle` read once), no signals, at most 5 redirects.
CURLcode ApplyTransferRules(CURL* curl, const std::string& extraCaBundle);

// The log service's answers are short texts (an address, a user id, a CSV line, a query
// answer): a longer answer is refused, never cut and parsed.
constexpr size_t kGetAnswerCap = 256 * 1024;

// GET with the log service's header block, 6-second connect and receive limits and
// automatic content decoding. 0 when the answer had status 200 and its whole body (at
// most kGetAnswerCap bytes) was read, else -1 (`body` then empty).
int HttpGetText(const std::string& url, std::string& body, const std::string& extraCaBundle);

}  // namespace weblog
