// Trust for HTTPS: the system's certificate store, plus the extra certificate
// authorities a deployment names in its settings ([Tls] ExtraCaBundle, a PEM file; a
// relative name is taken from the program's folder). Peer and host-name verification
// stay as libcurl's defaults have them.
#pragma once
#include <curl/curl.h>

#include <string>

namespace net {

// Limits the handle to HTTP and HTTPS (also across redirects), to HTTP/1.1 (HTTP/2
// would send header names in lower case and change how answers are framed), and adds
// the deployment's extra authorities to its trust. Call it after
// curl_easy_reset and before the transfer, like any other option. Returns the handle's
// answer to the options set (CURLE_OK when no extra bundle is configured). An extra
// bundle that cannot be read or holds no certificate is logged once and ignored.
CURLcode ApplyTls(CURL* curl);

// The extra bundle's path as configured and resolved; empty when none.
std::string ExtraBundlePath();

}  // namespace net
