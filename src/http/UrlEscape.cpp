#include "http/UrlEscape.h"

namespace http {

namespace {

// ASCII only, whatever locale the process runs in.
bool Unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(const std::string& text, bool spaceAsPlus) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      AppendEscape(out, c);
    }
  }
  return out;
}

}  // namespace

void AppendEscape(std::string& out, unsigned char c, bool lower) {
  const char* hex = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string EscapeComponent(const std::string& text) { return Escape(text, false); }

std::string FormEscape(const std::string& text) { return Escape(text, true); }

}  // namespace http
