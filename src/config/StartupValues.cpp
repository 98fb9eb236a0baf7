/*
 * Reads the values the entry needs before any window exists straight from the package's
 * configure.xml. One pass over the first child of the markup root matches each item's first
 * attribute against known keys, parsing ids as integers and keeping names and flags as text. The
 * start-up download address keeps the first usable URL of either address key.
 */
#include "config/StartupValues.h"

#include <climits>

#include "platform/FuntionImpl.h"
#include "platform/IniFile.h"
#include "uikit/Markup.h"
#include "package/SkinPackage.h"

namespace config {

StartupValues ReadStartupValues(const package::SkinPackage& package) {
  StartupValues values;
  uikit::MarkupNode root;
  // A missing file, or a root without children, returns the defaults unchanged.
  if (!uikit::LoadMarkup(package, "configure\\configure.xml", root) || root.children.empty())
    return values;
  for (const uikit::MarkupNode& item : root.children.front().children) {
    // Key and value are taken by attribute position; the attributes' names are never looked at.
    const std::string key = item.AttributeAt(0);
    const std::string value = item.AttributeAt(1);
    if (key == "Downloader_id") {
      // The raw text is kept beside the parsed number.
      values.downloaderIdText = value;
      values.downloaderId = platform::LeadingInt32(value);
    } else if (key == "Site_id") {
      values.siteId = platform::LeadingInt32(value);
    } else if (key == "MainPid") {
      values.mainPid = platform::LeadingInt32(value);
    } else if (key == "Software_name") {
      values.softwareName = value;
    } else if (key == "Software_version") {
      values.softwareVersion = value;
    } else if (key == "Support32System") {
      values.support32System = value;
    } else if (key == "Download_url" || key == "Extra_download_url") {
      // The first non-empty, non-CDN address under either key wins; later ones are ignored, while
      // any other repeated key is overwritten by its last copy.
      if (values.startupDownloadUrl.empty() && !value.empty() && !FuntionImpl::IsCdnUrl(value))
        values.startupDownloadUrl = value;
    }
  }
  return values;
}

StartupValues ReadStartupValues() { return ReadStartupValues(package::SkinPackage::Process()); }

}  // namespace config
