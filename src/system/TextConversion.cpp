/*
 * Converts between wide strings and UTF-8 by hand. Utf8FromWide encodes each wchar_t value as one
 * to four bytes. WideFromUtf8 decodes a lead byte and its continuation bytes back into one
 * wchar_t. Both turn surrogates and values above U+10FFFF into U+FFFD.
 */
#include "system/TextConversion.h"

#include <cstdint>

namespace FuntionImpl {

std::string Utf8FromWide(const std::wstring& wide) {
  std::string out;
  for (wchar_t wc : wide) {
    uint32_t c = static_cast<uint32_t>(wc);
    // For example, 0xD800 is encoded as U+FFFD, the bytes EF BF BD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring WideFromUtf8(const std::string& utf8) {
  std::wstring out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t n = utf8.size(), i = 0;
  while (i < n) {
    unsigned char b = s[i];
    uint32_t c;
    std::size_t len;
    uint32_t min;
    if (b < 0x80) {
      c = b, len = 1, min = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4, min = 0x10000;
    } else {
      // A stray continuation byte, or a byte from F8 to FF, gives one replacement and is skipped
      // alone.
      out += L'\uFFFD';
      ++i;
      continue;
    }
    std::size_t k = 1;
    // Decoding stops at the first byte that is not 10xxxxxx or at the end of input. k counts the
    // bytes consumed, including the lead byte.
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // Overlong, truncated, surrogate or out of range: one replacement for the bytes read.
      out += L'\uFFFD';
      // Only the bytes actually read are skipped. For "E2 82 41", k is 2, one U+FFFD is written,
      // and 'A' is then decoded normally. The overlong "C0 80" gives c = 0 < 0x80 and one U+FFFD.
      i += k;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += len;
  }
  return out;
}

}  // namespace FuntionImpl
