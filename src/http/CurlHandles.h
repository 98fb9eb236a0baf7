// Owners of libcurl's handles and of the texts it allocates.
#pragma once
#include <curl/curl.h>

#include <string>

#include "platform/Owned.h"

namespace http {

inline void FreeCurlText(char* text) { curl_free(text); }

using CurlEasy = platform::Owned<CURL, curl_easy_cleanup>;
using CurlList = platform::Owned<curl_slist, curl_slist_free_all>;
using CurlUrl = platform::Owned<CURLU, curl_url_cleanup>;
// A text libcurl allocated (curl_url_get, curl_easy_escape).
using CurlText = platform::Owned<char, FreeCurlText>;

// One part of a parsed address; false when libcurl has none to give.
inline bool UrlPart(CURLU* url, CURLUPart part, std::string& out, unsigned int flags = 0) {
  char* text = nullptr;
  const bool ok = curl_url_get(url, part, &text, flags) == CURLUE_OK && text;
  CurlText owned(text);
  if (ok) out = owned.get();
  return ok;
}

}  // namespace http
