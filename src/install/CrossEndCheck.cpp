/*
 * Checks the cross-end token against the service. VerifyCrossEndId ties the steps together: it
 * takes the token from the program path, builds the address from the deployment settings, sends a
 * size- and time-limited GET, and reads the answer's status field. The shared atomic flag is
 * cleared only for a missing token or an answer read as a no.
 */
#include "install/CrossEndCheck.h"

#include "config/Configure.h"
#include "log/DiagnosticLog.h"
#include "net/CLibcurlTool.h"
#include "http/UrlEscape.h"
#include "package/DeploymentSettings.h"
#include "platform/FuntionImpl.h"
#include "platform/Text.h"
#include "system/Channel.h"

namespace install {

namespace {

// The answer is a short JSON object; anything longer is no answer of this service.
constexpr size_t kAnswerMax = 4096;
// As the exception reports: about 8 seconds to connect, 10 in all.
constexpr long kTimeLimitMs = 10000;
constexpr long kConnectLimitMs = 8000;

// Any name other than the two it knows falls back to the last endpoint.
const char* DefaultEndpoint(const std::string& name) {
  if (name == "test") return "http://update.vexlor.com/";
  if (name == "cn") return "https://update.vexlor.cn/";
  return "https://update.vexlor.com/";
}

}  // namespace

std::string CrossEndCheckUrl(const std::string& token, int siteId) {
  const std::string name =
      config::CConfigure::endpointName(FuntionImpl::HasDownloaderCfg(), siteId);
  std::string base = package::deployment::Get("CrossEnd", name, DefaultEndpoint(name));
  if (!base.empty() && base.back() != '/') base += '/';
  return base + "download/checkCross?cross_end_id=" + http::EscapeComponent(token);
}

bool CrossEndStatusAccepted(const std::string& body) {
  static const char kField[] = "\"status\":";
  // Only the first occurrence of the field is read. For {"status": 200,"msg":"ok"} the text
  // between colon and comma is " 200", which reads as 200. {"status":200} has no comma after the
  // value, so it counts as a no.
  const size_t field = body.find(kField);
  if (field == std::string::npos) return false;
  const size_t value = field + sizeof(kField) - 1;
  const size_t comma = body.find(',', value);
  if (comma == std::string::npos) return false;
  return platform::LeadingInteger(body.substr(value, comma - value)) == 200;
}

void VerifyCrossEndId(const std::string& programPath, int siteId, std::atomic<bool>& flag) {
  LOG(INFO) << " Verify CEI step1";
  std::string token;
  if (!FuntionImpl::CrossEndToken(programPath, token)) {
    // flag is only ever cleared in this function, never set; its starting value comes from the
    // caller.
    flag = false;
  } else {
    const std::string url = CrossEndCheckUrl(token, siteId);
    LOG(INFO) << " Verify CEI step2";
    net::CLibcurlTool tool;
    tool.m_pCurl.reset(curl_easy_init());
    net::CLibcurlTool::BodyLimits limits;
    limits.timeoutMs = kTimeLimitMs;
    limits.connectTimeoutMs = kConnectLimitMs;
    limits.maxBytes = kAnswerMax;
    std::string body;
    const CURLcode r = tool.httpGet(url.c_str(), body, true, limits);
    LOG(INFO) << " Verify CEI step3: " << static_cast<int>(r);
    // Any result other than CURLE_OK leaves flag untouched, so an unreachable service does not
    // reject the token.
    if (r == CURLE_OK && !CrossEndStatusAccepted(body)) flag = false;
  }
  LOG(INFO) << " Verify CEI step4: " << (flag ? "1" : "0");
}

}  // namespace install
