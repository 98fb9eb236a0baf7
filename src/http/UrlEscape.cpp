#include "http/UrlEscape.h"

namespace http {

namespace {

// ASCII only, whatever locale the process runs in.
bool Unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(const std::string& text, bool spaceAsPlus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string EscapeComponent(const std::string& text) { return Escape(text, false); }

std::string FormEscape(const std::string& text) { return Escape(text, true); }

}  // namespace http
