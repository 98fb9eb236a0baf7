#include "net/UrlEscape.h"

#include <curl/curl.h>

#include <memory>

namespace net {

std::string EscapeComponent(const std::string& text) {
  if (text.empty()) return text;
  // The handle is not used by libcurl's escaping.
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace net
