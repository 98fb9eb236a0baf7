/*
 * Maps a site id to a traffic kind from a fixed list, maps a site id and a download address to a
 * channel name through the channel table, and cuts a token out of a program file name.
 */
#include "system/Channel.h"

#include <cctype>

#include "system/ChannelTable.h"

namespace FuntionImpl {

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

// Markers are matched against a lower-cased copy of the address. The first row with the id
// decides, and its variants are tried in the order Bing, Yahoo, online, free, so an address
// holding both "_bing_" and "_online" gets the Bing name.
std::string ChannelName(int siteId, const std::string& downloadUrl) {
  std::string url = downloadUrl;
  for (char& c : url) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto has = [&url](const char* marker) { return url.find(marker) != std::string::npos; };

  for (std::size_t i = 0; i < channeldata::kChannelRowCount; ++i) {
    const channeldata::ChannelRow& row = channeldata::kChannelRows[i];
    if (row.siteId != siteId) continue;
    std::string base = row.baseName;
    if (row.bingVariant &&
        (has("_bing_") || has("_bing.") || (row.extraBingMarker && has(row.extraBingMarker))))
      return base + "-Bing";
    if (row.yahooVariant && (has("_yahoo_") || has("_yahoo."))) return base + "-Yahoo";
    if (row.onlineSuffix && has("_online")) return base + row.onlineSuffix;
    if (row.freeMarker && has(row.freeMarker)) return base + row.freeSuffix;
    return base;
  }
  return std::to_string(siteId);
}

// Only the name after the last separator is searched: "/dl/setup_ab12.exe" gives "ab12",
// "/a_b/setup.exe" gives false, and "x_.exe" gives true with an empty token.
bool CrossEndToken(const std::string& programPath, std::string& token) {
  const size_t slash = programPath.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
  const size_t underscore = name.rfind('_');
  const size_t dot = name.rfind('.');
  if (underscore == std::string::npos || dot == std::string::npos || dot < underscore) return false;
  token = name.substr(underscore + 1, dot - underscore - 1);
  return true;
}

}  // namespace FuntionImpl
