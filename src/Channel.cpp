/*
 * Maps a site id to a traffic kind and a channel name, and converts between wide text and UTF-8.
 * ChannelName takes the first table row with the site id and picks a variant from markers in the
 * lower-cased download address, checked in a fixed order: Bing, then Yahoo, then online, then
 * free. Both conversions replace invalid code points or byte sequences with U+FFFD, so the UTF-8
 * they produce is always well formed.
 */
#include "Channel.h"

#include <cctype>

#include "ChannelTable.h"

namespace FuntionImpl {

// Any site id not listed here is "SEO".
std::string TrafficKind(int siteId) {
  switch (siteId) {
    case 54: case 93: case 290: case 354:
      return "CN";
    case 2: case 8: case 74: case 84: case 206: case 293: case 305: case 338:
      return "PPC";
    default:
      return "SEO";
  }
}

std::string ChannelName(int siteId, const std::string& downloadUrl) {
  std::string url = downloadUrl;
  // Lower-casing makes the markers match regardless of case, so a table marker written in upper
  // case would never match.
  for (char& c : url) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto has = [&url](const char* marker) { return url.find(marker) != std::string::npos; };

  for (std::size_t i = 0; i < channeldata::kChannelRowCount; ++i) {
    const channeldata::ChannelRow& row = channeldata::kChannelRows[i];
    // Only the first row with this site id is used; later rows with the same id are never reached.
    if (row.siteId != siteId) continue;
    std::string base = row.baseName;
    // Order decides: an address holding both "_bing_" and "_online" gives base + "-Bing".
    if (row.bingVariant &&
        (has("_bing_") || has("_bing.") || (row.extraBingMarker && has(row.extraBingMarker))))
      return base + "-Bing";
    if (row.yahooVariant && (has("_yahoo_") || has("_yahoo."))) return base + "-Yahoo";
    if (row.onlineSuffix && has("_online")) return base + row.onlineSuffix;
    if (row.freeMarker && has(row.freeMarker)) return base + row.freeSuffix;
    return base;
  }
  // A site id n with no row gives just n in decimal.
  return std::to_string(siteId);
}

std::string Utf8FromWide(const std::wstring& wide) {
  std::string out;
  for (wchar_t wc : wide) {
    uint32_t c = static_cast<uint32_t>(wc);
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
    // min is the smallest code point that needs this length, so overlong forms such as C0 80 can
    // be rejected.
    if (b < 0x80) {
      c = b, len = 1, min = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4, min = 0x10000;
    } else {
      // A stray continuation byte or a lead byte from F8 to FF becomes one U+FFFD per byte.
      out += L'\uFFFD';
      ++i;
      continue;
    }
    std::size_t k = 1;
    // Collects continuation bytes until the sequence is complete, the input ends, or a
    // non-continuation byte appears.
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // Overlong, truncated, surrogate or out of range: one replacement for the bytes read.
      out += L'\uFFFD';
      // Only the bytes consumed are skipped, so the byte that broke the sequence is decoded next:
      // "\xC3A" gives U+FFFD then 'A'.
      i += k;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += len;
  }
  return out;
}

}  // namespace FuntionImpl
