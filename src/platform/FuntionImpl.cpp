/*
 * Answers the settings-file switches and the address tests. The settings path is rebuilt from
 * platform::ProgramDir on each call, so an overridden program path moves it.
 */
#include "platform/FuntionImpl.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace FuntionImpl {

std::string DownloaderCfgPath() { return platform::ProgramDir() + "qv_downloader.cfg"; }

bool HasDownloaderCfg() { return platform::FileExists(DownloaderCfgPath()); }

bool IsAutoRun() {
  std::string path = DownloaderCfgPath();
  if (!platform::FileExists(path)) return false;
  return platform::IniFile::FromFile(path).GetInt("Settings", "AutoRun", 0) == 1;
}

bool IsCdnUrl(const std::string& url) {
  return url.find("cdn.") != std::string::npos || url.find("dl.") != std::string::npos;
}

bool IsInstallerUrl(const std::string& url) {
  // The size test keeps compare from being given a start past the end when the text is shorter
  // than ".exe".
  return url.empty() || (url.size() >= 4 && url.compare(url.size() - 4, 4, ".exe") == 0);
}

}  // namespace FuntionImpl
