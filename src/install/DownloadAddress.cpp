/*
 * Keeps the download address unless the system is below version 10.0 and the address names the
 * older-system build; that build is probed and replaced by a page address only on a 404.
 */
#include "install/DownloadAddress.h"

#include "log/DiagnosticLog.h"
#include "net/CLibcurlTool.h"
#include "platform/FuntionImpl.h"

namespace install {

std::string OlderWindowsAddress(const std::string& url, float osVersion,
                                const std::string& downloadUrlLabel,
                                const std::string& extraUrlLabel) {
  if (!(osVersion < 10.0f) || url.find("_vxwin.exe") == std::string::npos) return url;
  net::CLibcurlTool tool;
  tool.m_pCurl.reset(curl_easy_init());
  char headers[2001] = {0};
  long status = 0;
  CURLcode result = tool.httpGet(url.c_str(), headers, status);
  LOG(INFO) << " Curl check win78 link, http code is " << status << ", curl code is "
            << static_cast<int>(result);
  // Any status but 404, including 0 when the probe itself failed, keeps the original address.
  if (status != 404) return url;
  std::string chosen = url;
  if (!FuntionImpl::IsCdnUrl(downloadUrlLabel))
    chosen = downloadUrlLabel;
  else if (!FuntionImpl::IsCdnUrl(extraUrlLabel))
    chosen = extraUrlLabel;
  if (chosen != url) LOG(INFO) << " UrlUsed change to: " << chosen;
  return chosen;
}

}  // namespace install
