#include "net/UrlEscape.h"

#include "net/CurlHandles.h"

namespace net {

std::string EscapeComponent(const std::string& text) {
  if (text.empty()) return text;
  // The handle is not used by libcurl's escaping.
  const CurlText escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace net
