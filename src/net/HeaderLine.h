// The one reader of HTTP header lines. Header names compare without regard to case
// (HTTP/2 and many servers send them in lower case); a line is "Name: value" with
// optional blanks around the value and an optional CR LF at its end.
#pragma once
#include <string>

namespace net {

// True when `line` is the header `name` (without its colon); its value, trimmed, goes
// to `value` when given.
bool IsHeader(const std::string& line, const char* name, std::string* value = nullptr);

// The status of a status line ("HTTP/1.1 206 Partial Content"); -1 when `line` is not one.
long StatusOfLine(const std::string& line);

// In a block of header lines (several responses one after another, each line ending in
// LF or CR LF): the value of the first line at or after `from` that is the header
// `name`. `at` receives that line's offset. False when there is none.
bool FindHeader(const std::string& block, const char* name, std::string* value,
                size_t from = 0, size_t* at = nullptr);

// The wait a Retry-After value asks for, in milliseconds: delay seconds ("120") or an
// HTTP date, counted from `nowSeconds` (seconds since 1970; a date already past waits 0).
// -1 when the value is neither.
long long RetryAfterMs(const std::string& value, long long nowSeconds);

}  // namespace net
