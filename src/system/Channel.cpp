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

}  // namespace FuntionImpl
