// The reporting library's transfers on libcurl: the rules every request follows and the
// plain GET of the log service's answers.
#pragma once
#include <curl/curl.h>

#include <string>

#include "http/CurlHandles.h"
#include "http/DesktopProxy.h"

namespace weblog {

using CurlHandle = http::CurlEasy;
using CurlHeaders = http::CurlList;

// The program's transfer rules (http::ApplyTransferRules: HTTP and HTTPS only, HTTP/1.1,
// the extra authorities of `extraCaBundle` read once), no signals, at most 5 redirects.
CURLcode ApplyTransferRules(CURL* curl, const std::string& extraCaBundle);

// Whether the library's requests take the route the desktop's proxy settings give
// (http::ProxyRoute), for the whole process. Off until the host turns it on (setting
// "DesktopProxy" "1"): reading those settings starts GLib's settings and bus threads, which
// would stay in a host that loaded us after our own work has ended. The program, whose own
// requests ask the desktop already, turns it on.
void FollowDesktopProxy(bool on);
bool FollowsDesktopProxy();

// The proxy of one request to `url`: `fileProxy` (the reporting's proxy file) when named;
// else the desktop's route when followed (`route` keeps it for Done); else the
// environment's, as libcurl reads it. Any scheme a proxy offers is accepted, with the
// credentials of its address.
CURLcode ApplyProxy(CURL* curl, const std::string& url, const std::string& fileProxy, http::ProxyRoute& route);

// The log service's answers are short texts (an address, a user id, a CSV line, a query
// answer): a longer answer is refused, never cut and parsed.
constexpr size_t kGetAnswerCap = 256 * 1024;

// GET with the log service's header block, 6-second connect and receive limits and
// automatic content decoding. 0 when the answer had status 200 and its whole body (at
// most kGetAnswerCap bytes) was read, else -1 (`body` then empty).
int HttpGetText(const std::string& url, std::string& body, const std::string& extraCaBundle);

}  // namespace weblog
