/*
 * Copies a format text character by character and turns "%%" into "%". Only the first conversion
 * whose letter is in the allowed set is filled; every later or other conversion, malformed ones
 * included, is copied as written.
 */
#include "Common/TextFormat.h"

#include <cstdio>
#include <cstring>

namespace common {

namespace textformat {

namespace {

// Reads the conversion at format[pos] == '%': its end (one past the conversion letter)
// and the letter; the letter is 0 when the conversion is malformed.
size_t ReadConversion(const std::string& format, size_t pos, char& letter) {
  size_t i = pos + 1;
  while (i < format.size() && std::strchr("-+ #0", format[i])) ++i;
  // Flags are skipped in any number, but the width takes at most three digits and the precision at
  // most two. In "%1234f" the fourth digit is read as the letter, so the conversion is copied
  // unfilled.
  for (int digits = 0; i < format.size() && format[i] >= '0' && format[i] <= '9' && digits < 3; ++digits) ++i;
  if (i < format.size() && format[i] == '.') {
    ++i;
    for (int digits = 0; i < format.size() && format[i] >= '0' && format[i] <= '9' && digits < 2; ++digits) ++i;
  }
  // A '%' at the very end has no letter: the letter is 0 and the end is the text's length.
  letter = i < format.size() ? format[i] : 0;
  return i < format.size() ? i + 1 : i;
}

template <typename Fill>
std::string Apply(const std::string& format, const char* letters, Fill fill) {
  std::string out;
  bool filled = false;
  for (size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    char letter = 0;
    size_t end = ReadConversion(format, i, letter);
    if (!filled && letter && std::strchr(letters, letter)) {
      out += fill(format.substr(i, end - i));
      filled = true;
    } else {
      out.append(format, i, end - i);
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string WithNumber(const std::string& format, double value) {
  return Apply(format, "fFeEgG", [value](const std::string& conversion) {
    char buf[512];
    std::snprintf(buf, sizeof buf, conversion.c_str(), value);  // one conversion, checked by Apply
    return std::string(buf);
  });
}

std::string WithText(const std::string& format, const std::string& text) {
  return Apply(format, "s", [&text](const std::string&) { return text; });
}

}  // namespace textformat

}  // namespace common
