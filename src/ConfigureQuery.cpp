// The download-information request. Kept apart from the record's own code so that
// programs using only the record do not pull in the HTTP tool.
#include <chrono>

#include "CLibcurlTool.h"
#include "Configure.h"
#include "DeploymentSettings.h"
#include "DiagnosticLog.h"
#include "FuntionImpl.h"
#include "SingleUserLog.h"
#include "SystemInfo.h"

// Builds the query URL from the OS rank, the endpoint and the ids, fetches it, logs and times the
// request, then keeps a <Downloader> block from the body if it holds one.
int CConfigure::getDownloadInfoXml(bool sync) {
  // Timing starts before the OS lookup, so the reported time covers that lookup as well as the
  // request.
  const auto start = std::chrono::steady_clock::now();
  float osVersion = 0.0f;
  const std::string osName = FuntionImpl::GetOsNameAndVersion(osVersion);
  const std::string suffix = packageTypeSuffix(osVersion);

  const char* endpoint = endpointName(FuntionImpl::HasDownloaderCfg(), Site_id);
  m_QueryUrl = formatQueryUrl(deployment::Get("DownloadInfo", endpoint), Language_id,
                              Downloader_id, Site_id, suffix);

  std::string body;
  CLibcurlTool tool;
  // The handle is given to the tool here and freed by hand after the timing event.
  tool.m_pCurl = curl_easy_init();
  const CURLcode code = tool.httpGet(m_QueryUrl.c_str(), body, false);
  // Only host-resolution and time-out failures become flow-error events; every other curl code
  // reports nothing here.
  if (const char* flowError = flowErrorLabel(code))
    CSingleUserLog::Instance()->AddUserLog("Other", "FlowError", flowError, false);

  LOG(INFO) << " GetCbsInfo New interface(" << endpoint << "): " << static_cast<int>(code) << ", "
            << body.size() << ", " << osName << ", " << osVersion;

  const long long elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
  // The label holds whole seconds, truncated: 2500 ms gives "2".
  CSingleUserLog::Instance()->AddUserLog("Other", sync ? "SyncGetCbsTime" : "AsyncGetCbsTime",
                                         elapsedLabel(elapsedMs).c_str(), false);

  if (tool.m_pCurl) curl_easy_cleanup(tool.m_pCurl);
  tool.m_pCurl = nullptr;

  // The body is offered whatever the curl code was; storeAnswer keeps only a complete <Downloader>
  // block, else the previous answer stays.
  storeAnswer(body);
  return 1;
}
