/*
 * Reads and formats small pieces of text: saturating integer reading, case and white-space
 * handling, environment lookup and hex output.
 */
#include "platform/Text.h"

#include <cctype>
#include <climits>
#include <cstdlib>

namespace platform {

long long LeadingInteger(const std::string& text) {
  // Only blanks and tabs are skipped: "12abc" reads 12, and "-" or "x" reads 0.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    neg = text[i] == '-';
    ++i;
  }
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int d = text[i] - '0';
    // The test comes before the multiply. At v = 922337203685477580, a digit of 8 or 9 would pass
    // LLONG_MAX, so the result saturates. The magnitude never exceeds LLONG_MAX, so -v cannot
    // overflow.
    if (v > (LLONG_MAX - d) / 10) return neg ? LLONG_MIN : LLONG_MAX;
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

int LeadingInt32(const std::string& text) {
  long long v = LeadingInteger(text);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::string AsciiLower(std::string s) {
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

std::string LowerHex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace platform
