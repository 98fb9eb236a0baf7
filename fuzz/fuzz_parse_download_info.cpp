// The download-information answer, as the service's body reaches the record: the part
// between the markers is kept and then parsed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/Configure.h"
#include "platform/FuntionImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  config::CConfigure c(168, 1033, 74);
  c.Download_url = "http://dl.vexlor.com/a.exe";
  c.Extra_download_url = "https://www.vexlor.com/downloads/extra/a.exe";
  const bool stored = c.storeAnswer(body);
  const bool parsed = c.parseDownloadInfo();
  if (parsed != (c.ConfigState == config::CConfigure::StateLoaded)) __builtin_trap();
  if (!stored && parsed) __builtin_trap();
  if (stored) {
    const std::string& a = *c.storedAnswer();
    if (a.compare(0, 12, "<Downloader>") != 0) __builtin_trap();
    if (a.size() < 25 || a.compare(a.size() - 13, 13, "</Downloader>") != 0) __builtin_trap();
  }
  if (parsed) {
    if (c.ConfigSource != config::CConfigure::SourceService) __builtin_trap();
    for (const std::string* s : {&c.Process_name, &c.Download_url, &c.Extra_download_url})
      if (s->find_first_of("\r\n") != std::string::npos) __builtin_trap();
    for (const std::string& p : c.RemotePaths)
      if (p.empty() || FuntionImpl::IsCdnUrl(p)) __builtin_trap();
  } else {
    if (c.Download_url != "http://dl.vexlor.com/a.exe" || !c.RemotePaths.empty()) __builtin_trap();
  }
  // A second parse of the same answer gives the same verdict.
  if (stored && c.parseDownloadInfo() != parsed) __builtin_trap();
  return 0;
}
