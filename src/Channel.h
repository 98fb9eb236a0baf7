// Channel detection for usage reports: the traffic kind and the channel name derived
// from the configuration's site id and the markers in the download address, and the
// text conversions the reporting uses.
#pragma once
#include <string>

namespace FuntionImpl {

// "CN", "PPC" or "SEO" for the site id.
std::string TrafficKind(int siteId);

// The channel name for the site id and download address: the site's base name or one
// of its variants (chosen by markers in the lower-cased address), or the site id in
// decimal when the site is not in the channel table.
std::string ChannelName(int siteId, const std::string& downloadUrl);

// Wide (UTF-32 on Linux) and UTF-8 text. Invalid input becomes U+FFFD; empty gives empty.
std::string Utf8FromWide(const std::wstring& wide);
std::wstring WideFromUtf8(const std::string& utf8);
// Our texts are UTF-8 already: the narrow form passes through unchanged.
inline std::string Utf8FromWide(const std::string& text) { return text; }

}  // namespace FuntionImpl
