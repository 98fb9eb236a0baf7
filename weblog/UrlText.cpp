#include "weblog/UrlText.h"

#include <cstdio>
#include <cstring>

#include "http/UrlEscape.h"

namespace weblog {

namespace {

// ASCII only, whatever locale the process runs in.
bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

std::string EscapeGa4Tail(const std::string& tail) {
  static const char kPass[] = "-_.!~&=*'()";
  std::string out;
  out.reserve(tail.size() * 3);
  for (size_t i = 0; i < tail.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(tail[i]);
    if (IsAlnum(c) || (c != 0 && std::strchr(kPass, c))) {
      out += static_cast<char>(c);
    } else if (c == '%' && i + 2 < tail.size() && http::IsHexDigit(tail[i + 1]) && http::IsHexDigit(tail[i + 2])) {
      out.append(tail, i, 3);
      i += 2;
    } else {
      http::AppendEscape(out, c, true);
    }
  }
  return out;
}

std::string Ga4HitQuery(const std::string& clientId, const std::string& tail) {
  return "v=2&_ss=1&_c=1&sid=1677653616&cid=" + clientId + EscapeGa4Tail(tail);
}

std::string Padded(int value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08d", value);
  return text;
}

}  // namespace weblog

namespace weblog {

std::string ServiceAddressFrom(const std::string& fileText, const std::string& defaultAddress) {
  size_t begin = 0, end = fileText.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(fileText[begin])) ++begin;
  while (end > begin && blank(fileText[end - 1])) --end;
  std::string text = fileText.substr(begin, end - begin);
  if (text.empty() || text.find("http") == std::string::npos) return defaultAddress;
  // Every GET of the library starts with this text: it must be one address and nothing
  // else, never a second line or parameters smuggled in with blanks.
  if (text.size() > 2048 || (text.compare(0, 7, "http://") != 0 && text.compare(0, 8, "https://") != 0))
    return defaultAddress;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return defaultAddress;
  return text;
}

}  // namespace weblog
