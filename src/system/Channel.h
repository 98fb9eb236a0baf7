// Channel detection for usage reports: the traffic kind and the channel name derived
// from the configuration's site id and the markers in the download address.
#pragma once
#include <string>

namespace FuntionImpl {

// "CN", "PPC" or "SEO" for the site id.
std::string TrafficKind(int siteId);

// The channel name for the site id and download address: the site's base name or one
// of its variants (chosen by markers in the lower-cased address), or the site id in
// decimal when the site is not in the channel table.
std::string ChannelName(int siteId, const std::string& downloadUrl);

// The cross-end token of a program file (the downloading web site chose the name): the
// text of its file name between the last "_" and the last "." after it. False when the
// name has no "_", or no "." after the last "_".
bool CrossEndToken(const std::string& programPath, std::string& token);

}  // namespace FuntionImpl
