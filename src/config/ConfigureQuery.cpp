// The download-information request. Kept apart from the record's own code so that
// programs using only the record do not pull in the HTTP tool.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "net/CLibcurlTool.h"
#include "config/Configure.h"
#include "package/DeploymentSettings.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "system/SystemInfo.h"

namespace config {

namespace {

// The install worker waits for this answer before it downloads: a server that never
// ends its answer must not hold the installation, nor fill the memory.
constexpr long kQueryTimeLimitMs = 30000;
constexpr long kQueryConnectLimitMs = 10000;
constexpr size_t kQueryAnswerMax = 1 << 20;

std::atomic<long> g_queryTimeLimitMs{0};

}  // namespace

void CConfigure::OverrideQueryTimeLimit(long milliseconds) { g_queryTimeLimitMs = milliseconds; }

int CConfigure::getDownloadInfoXml(bool sync) {
  const auto start = std::chrono::steady_clock::now();
  float osVersion = 0.0f;
  const std::string osName = FuntionImpl::GetOsNameAndVersion(osVersion);
  const std::string suffix = packageTypeSuffix(osVersion);

  const char* endpoint = endpointName(FuntionImpl::HasDownloaderCfg(), Site_id);
  m_QueryUrl = formatQueryUrl(package::deployment::Get("DownloadInfo", endpoint), Language_id,
                              Downloader_id, Site_id, suffix);

  std::string body;
  net::CLibcurlTool tool;
  tool.m_pCurl.reset(curl_easy_init());
  net::CLibcurlTool::BodyLimits limits;
  const long timeLimit = g_queryTimeLimitMs.load();
  limits.timeoutMs = timeLimit > 0 ? timeLimit : kQueryTimeLimitMs;
  limits.connectTimeoutMs = std::min(kQueryConnectLimitMs, limits.timeoutMs);
  limits.maxBytes = kQueryAnswerMax;
  const CURLcode code = tool.httpGet(m_QueryUrl.c_str(), body, false, limits);

  LOG(INFO) << " GetCbsInfo New interface(" << endpoint << "): " << static_cast<int>(code) << ", "
            << body.size() << ", " << osName << ", " << osVersion;

  const long long elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
  m_LastQuery.asked = true;
  m_LastQuery.sync = sync;
  m_LastQuery.curlCode = static_cast<int>(code);
  m_LastQuery.elapsedMs = elapsedMs;

  tool.m_pCurl.reset();

  // An answer cut short by the time limit or the size cap is no answer: the embedded
  // configuration (or an earlier answer) stays.
  if (code == CURLE_OK) storeAnswer(body);
  return 1;
}

}  // namespace config
