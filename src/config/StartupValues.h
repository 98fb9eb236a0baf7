// The few values the entry reads from the embedded configure/configure.xml before any
// window exists (ids, names, the start-up download address).
#pragma once
#include <string>

namespace package {
class SkinPackage;
}

namespace config {

struct StartupValues {
  std::string downloaderIdText;
  int downloaderId = 0;
  int siteId = 0;
  std::string softwareName;
  std::string softwareVersion;
  // The first Download_url or Extra_download_url, in document order, that is not
  // empty and not a CDN address.
  std::string startupDownloadUrl;
  int mainPid = 0;
  std::string support32System;
};

// Reads "configure\configure.xml" from the package: the root's first child element
// holds one element per key, its first attribute the key and its second the value
// (taken by position). Everything stays empty or 0 when the package, the file, the
// root or that child is missing.
StartupValues ReadStartupValues(const package::SkinPackage& package);
// The same from the process-wide package.
StartupValues ReadStartupValues();

}  // namespace config
