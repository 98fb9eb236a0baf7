// Outside text placed inside an address or a form body.
#pragma once
#include <string>

namespace http {

// Percent-encodes every byte but the ASCII letters, digits and "-._~" (as libcurl's
// escaping does, upper-case hexadecimal digits): safe as one query value, one path
// segment or one value of a form body, where a decoder reads back exactly `text`.
std::string EscapeComponent(const std::string& text);

// The same for a form body's value, but a space becomes "+".
std::string FormEscape(const std::string& text);

// Appends one byte's escape: "%" and two hexadecimal digits, upper case unless `lower`.
void AppendEscape(std::string& out, unsigned char c, bool lower = false);

// An ASCII hexadecimal digit, whatever locale the process runs in.
bool IsHexDigit(char c);

}  // namespace http
