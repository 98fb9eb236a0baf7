/*
 * Composes the query tail of a GA4 hit from an event and the custom dimensions. Each value passes
 * through EscapeValue. The dimension block is cut to the limit on its own, and QueryTail appends
 * it and then cuts the whole tail again. Each cut is reported through its own flag.
 */
#include "report/Ga4Hit.h"

#include <cstring>

#include "http/UrlEscape.h"

namespace report {

namespace ga4 {

std::string EscapeValue(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // Only these three bytes become escapes; spaces and non-ASCII bytes pass unchanged to the
    // sender's escaping.
    if (c == '&' || c == '=' || c == '%') http::AppendEscape(out, static_cast<unsigned char>(c), true);
    else out += c;
  }
  return out;
}

bool CutToFit(std::string& text, size_t max) {
  if (text.size() <= max) return false;
  // With max 4095, a three-byte character at 4094 to 4096 moves end back to its lead byte at 4094,
  // so the whole character goes. An escape "%26" at 4093 to 4095 moves end to 4093.
  size_t end = max;
  // Back over the continuation bytes of a character the limit splits.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // Nor an escape: "%" or "%x" left at the end would read as another byte.
  if (end >= 1 && text[end - 1] == '%') end -= 1;
  else if (end >= 2 && text[end - 2] == '%' && http::IsHexDigit(text[end - 1])) end -= 2;
  text.resize(end);
  return true;
}

std::string DimensionBlock(const Dimensions& d, bool& cut) {
  std::string block = "&ep.cd1=" + EscapeValue(d.toolsVersion) + "&ep.cd2=" +
                      EscapeValue(d.trafficKind) + "&ep.cd3=" + EscapeValue(d.channel) +
                      "&ep.cd4=" + EscapeValue(d.product) + "&ep.cd5=" +
                      EscapeValue(d.uiRegion) + "&ep.cd6=" + EscapeValue(d.uiLanguage) +
                      "&ep.cd7=" + EscapeValue(d.systemText) + "&ep.cd8=" +
                      (d.kitDownloader ? "0" : "1");
  // cd8 is "0" for a kit downloader and "1" otherwise.
  cut = CutToFit(block);
  return block;
}

std::string QueryTail(const std::string& measurementId, const std::string& toolsVersion,
                      const std::string& category, const std::string& action,
                      const std::string& label, const std::string& dimensionBlock, bool& cut) {
  // The action is sent twice, as ep.qv_action and as the event name en.
  std::string tail = "&tid=" + EscapeValue(measurementId) +
                     "&ep.qv_productname=Downloader&ep.qv_productversion=" +
                     EscapeValue(toolsVersion) + "&ep.qv_category=" + EscapeValue(category) +
                     "&ep.qv_action=" + EscapeValue(action) + "&ep.qv_label=" +
                     EscapeValue(label) + "&en=" + EscapeValue(action) + dimensionBlock;
  cut = CutToFit(tail);
  return tail;
}

}  // namespace ga4

}  // namespace report
