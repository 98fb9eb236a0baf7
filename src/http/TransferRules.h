// The rules every HTTP transfer of the program and of the reporting library follows,
// and the extra certificate authorities a deployment trusts besides the system's store.
#pragma once
#include <curl/curl.h>

#include <string>

namespace http {

// Limits the handle to HTTP and HTTPS (also across redirects: addresses come from server
// answers and must never lead to file:// or ftp://), to HTTP/1.1 (HTTP/2 would send header
// names in lower case and change how answers are framed), and adds the certificates of
// the PEM file `extraCaBundle` (empty: none) to the handle's trust. Peer and host-name
// verification stay as libcurl has them. A bundle is read once per path for the process;
// one that cannot be read or holds no certificate adds nothing, and `firstUnusable`
// (when given) is set the first time a path turns out so, for the caller to log it
// once. Returns the handle's answer to the options set.
CURLcode ApplyTransferRules(CURL* curl, const std::string& extraCaBundle, bool* firstUnusable = nullptr);

}  // namespace http
