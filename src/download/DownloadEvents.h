// What the download engine tells its owner while it works. The engine only says what
// happened; the owner decides what, if anything, becomes a usage event. Each call comes
// on the thread that saw it (the one that probes the size or opens the file).
#pragma once
#include <string>

namespace download {

class DownloadEvents {
 public:
  virtual ~DownloadEvents() = default;
  // A size probe's answer named the CDN's cache: "edge/status" from Cloudflare's
  // CF-RAY and CF-Cache-Status, else the X-Cache value.
  virtual void CdnStatus(const std::string& status) = 0;
  // The size probes of a download that asked for their report have ended: each of the
  // five probes' outcome ("Success", "error:<libcurl code>", "Null" when not made),
  // joined by '/'.
  virtual void SizeProbes(const std::string& outcomes) = 0;
  // The local file could not be opened, even after ending a program that held it: the
  // Windows error code of the failure.
  virtual void LocalFileNotOpened(unsigned long code) = 0;
};

}  // namespace download
