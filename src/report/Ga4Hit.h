// A usage event as a GA4 measurement-protocol hit: the query tail the service composes
// (the reporting library escapes it and sends it).
#pragma once
#include <string>

namespace report {

namespace ga4 {

// Every composed text fits the 4096-byte buffers of the hit: at most this many bytes.
constexpr size_t kMaxText = 4095;

// The custom dimensions, as they stand when the hit is built.
struct Dimensions {
  std::string toolsVersion;  // ep.cd1
  std::string trafficKind;   // ep.cd2: "PPC", "CN", "SEO"
  std::string channel;       // ep.cd3
  std::string product;       // ep.cd4
  std::string uiRegion;      // ep.cd5
  std::string uiLanguage;    // ep.cd6
  std::string systemText;    // ep.cd7
  bool kitDownloader = false;  // ep.cd8: 0 for a kit downloader, else 1
};

// The values come from the configuration, the download address and server answers. A
// value's own "&", "=" or "%" would change the parameters of the hit, so they are sent
// as escapes, which the sender's escaping leaves as they are.
std::string EscapeValue(const std::string& value);

// Cuts `text` to at most `max` bytes, never inside a UTF-8 character or an escape.
// True when it had to cut.
bool CutToFit(std::string& text, size_t max = kMaxText);

// "&ep.cd1=...&ep.cd8=%d"; `cut` tells whether it was cut to fit.
std::string DimensionBlock(const Dimensions& d, bool& cut);

// "&tid=" id "&ep.qv_productname=Downloader&ep.qv_productversion=" ... "&en=" action,
// then the dimension block; `cut` tells whether it was cut to fit.
std::string QueryTail(const std::string& measurementId, const std::string& toolsVersion,
                      const std::string& category, const std::string& action,
                      const std::string& label, const std::string& dimensionBlock, bool& cut);

}  // namespace ga4

}  // namespace report
