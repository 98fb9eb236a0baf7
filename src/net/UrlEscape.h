// Outside text placed inside an address or a form body.
#pragma once
#include <string>

namespace net {

// Percent-encodes every byte but the unreserved letters, digits and "-._~" (libcurl's
// escaping): safe as one query value, one path segment or one value of a form body,
// where a decoder reads back exactly `text`.
std::string EscapeComponent(const std::string& text);

}  // namespace net
