// The maker's channel table, data supplied with the build (ChannelTable.cpp): which site
// ids belong to which channel, and the variant names some channels have.
#pragma once
#include <cstddef>

namespace channeldata {

struct ChannelRow {
  int siteId;
  const char* baseName;
  bool bingVariant;           // "<base>-Bing" for "_bing_" or "_bing."
  const char* extraBingMarker;  // another marker (ending in "bing.") for the Bing variant, or null
  bool yahooVariant;          // "<base>-Yahoo" for "_yahoo_" or "_yahoo."
  const char* onlineSuffix;   // appended to the base for "_online", or null
  const char* freeMarker;     // marker (ending in "free.") of the free edition, or null
  const char* freeSuffix;     // appended to the base for the free marker
};

extern const ChannelRow kChannelRows[];
extern const std::size_t kChannelRowCount;

}  // namespace channeldata
