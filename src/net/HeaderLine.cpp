/*
 * Parses raw header lines as libcurl delivers them. Header names match case-insensitively up to
 * the colon, values are trimmed, and status lines yield their three-digit code. FindHeader walks a
 * block of several responses one line at a time, and RetryAfterMs turns either form of Retry-After
 * into a capped wait.
 */
#include "net/HeaderLine.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace net {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool IsHeader(const std::string& line, const char* name, std::string* value) {
  const size_t n = std::strlen(name);
  // The name must be followed at once by a colon, so "Content-Range" does not match
  // "Content-Range2: x"; the line must also be longer than the name.
  if (line.size() <= n || line[n] != ':' || strncasecmp(line.data(), name, n) != 0) return false;
  if (value) {
    // Trailing CR, LF and blanks go first, then leading blanks, so "Content-Range:  bytes
    // 0-99/200\r\n" gives "bytes 0-99/200".
    size_t b = n + 1, e = line.size();
    while (e > b && (line[e - 1] == '\n' || line[e - 1] == '\r' || Blank(line[e - 1]))) --e;
    while (b < e && Blank(line[b])) ++b;
    value->assign(line, b, e - b);
  }
  return true;
}

long StatusOfLine(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0) return -1;
  size_t p = line.find(' ');
  if (p == std::string::npos) return -1;
  while (p < line.size() && line[p] == ' ') ++p;
  long status = 0;
  int digits = 0;
  // Exactly three digits must follow the blanks after the first space: "HTTP/1.1 206 Partial
  // Content" gives 206, and "HTTP/2 20" gives -1.
  for (; p < line.size() && line[p] >= '0' && line[p] <= '9' && digits < 3; ++p, ++digits)
    status = status * 10 + (line[p] - '0');
  return digits == 3 ? status : -1;
}

bool FindHeader(const std::string& block, const char* name, std::string* value, size_t from,
                size_t* at) {
  size_t start = from;
  while (start < block.size()) {
    size_t end = block.find('\n', start);
    // A last line without LF runs to the end of the block, and each line is tested together with
    // its own line end, which IsHeader trims.
    const size_t stop = end == std::string::npos ? block.size() : end + 1;
    if (IsHeader(block.substr(start, stop - start), name, value)) {
      if (at) *at = start;
      return true;
    }
    start = stop;
  }
  return false;
}

long long RetryAfterMs(const std::string& value, long long nowSeconds) {
  if (value.empty()) return -1;
  // For example, "120" gives 120000, and seven or more digits skip stoll and give a day, 86400000.
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    // Any longer than a day is as good as a day: beyond every limit of ours, no overflow.
    if (value.size() > 6) return 86400LL * 1000;
    return std::min(std::stoll(value), 86400LL) * 1000;
  }
  const long long date = static_cast<long long>(curl_getdate(value.c_str(), nullptr));
  if (date < 0) return -1;
  return date > nowSeconds ? std::min(date - nowSeconds, 86400LL) * 1000 : 0;
}

}  // namespace net
