#include "net/CLibcurlTool.h"

#include <algorithm>
#include <cstring>

#include "http/DesktopProxy.h"
#include "http/UserInfo.h"
#include "log/DiagnosticLog.h"
#include "net/HeaderLine.h"
#include "net/HttpTls.h"
#include "net/ProxyCredentials.h"

namespace net {

namespace {

constexpr size_t kHeaderTextMax = 2000;

constexpr size_t kPostAnswerMax = 1 << 20;

// Collects an answer in memory up to a cap.
struct Collector {
  std::string text;
  size_t cap;
  // Past the cap: true ends the request, false goes on without keeping the bytes.
  bool refuseOverflow;
  bool skipping = false;  // within a response whose lines are not kept
};

size_t Collect(char* data, size_t size, size_t count, void* target) {
  auto* c = static_cast<Collector*>(target);
  const size_t n = size * count;
  const size_t room = c->cap > c->text.size() ? c->cap - c->text.size() : 0;
  c->text.append(data, n < room ? n : room);
  if (n > room && c->refuseOverflow) return 0;  // libcurl ends the request with 23
  return n;
}

// The header probe's write function: libcurl hands it one header line at a time. The
// lines of a proxy's 407 are left out: libcurl answers it itself while it learns the
// proxy's scheme, and its headers (a Content-Length of 0) are not the file's.
size_t CollectHeaderLine(char* data, size_t size, size_t count, void* target) {
  auto* c = static_cast<Collector*>(target);
  const size_t n = size * count;
  const long status = StatusOfLine(std::string(data, n));
  if (status >= 0) c->skipping = status == 407;
  return c->skipping ? n : Collect(data, size, count, target);
}

// The POST's write function: libcurl always passes size 1, so count is the byte count.
size_t AppendPostAnswer(char* data, size_t size, size_t count, void* text) {
  if (!data || !text) return static_cast<size_t>(-1);
  auto* answer = static_cast<std::string*>(text);
  if (answer->size() + size * count > kPostAnswerMax) return 0;
  answer->append(data, size * count);
  return count;
}

// Sets one option unless an earlier one was refused; `rc` keeps the first refusal.
template <typename T>
void Set(CURL* curl, CURLoption option, T value, CURLcode& rc) {
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
}

void Tls(CURL* curl, CURLcode& rc) {
  if (rc == CURLE_OK) rc = ApplyTls(curl);
}

}  // namespace

CURLcode CLibcurlTool::Perform(CURL* curl, const std::string& url) {
  http::ProxyRoute route;
  CURLcode rc = route.Apply(curl, url);
  if (rc == CURLE_OK && HasTypedProxyCredentials())
    rc = ApplyTypedProxyCredentials(curl, route.Proxy().empty() ? http::EnvironmentProxyFor(url) : route.Proxy());
  if (rc != CURLE_OK) return rc;
  rc = curl_easy_perform(curl);
  route.Done(rc);
  if (const long refusal = http::ProxyRefusalStatus(curl)) {
    const std::string proxy = route.Proxy().empty() ? http::EnvironmentProxyFor(url) : route.Proxy();
    LOG(INFO) << " Proxy " << http::WithoutUserInfo(proxy) << " refused the request (" << refusal
              << "): its credentials are missing or wrong";
  }
  return rc;
}

CURLcode CLibcurlTool::httpGet(const char* url, char* headerText, long& responseCode) {
  // Callers read both whatever happens, so they never see stale contents.
  if (headerText) headerText[0] = '\0';
  responseCode = 0;
  if (!m_pCurl) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  curl_easy_reset(m_pCurl.get());
  // Only the first 2000 characters are handed out, so no more are kept, whatever a
  // server sends.
  Collector text{std::string(), kHeaderTextMax, false};
  CURLcode rc = CURLE_OK;
  Set(m_pCurl.get(), CURLOPT_URL, url, rc);
  Set(m_pCurl.get(), CURLOPT_NOSIGNAL, 1L, rc);
  Set(m_pCurl.get(), CURLOPT_NOBODY, 1L, rc);
  Set(m_pCurl.get(), CURLOPT_HEADER, 1L, rc);
  Set(m_pCurl.get(), CURLOPT_TIMEOUT, 20L, rc);
  Set(m_pCurl.get(), CURLOPT_CONNECTTIMEOUT, 5L, rc);
  Set(m_pCurl.get(), CURLOPT_FOLLOWLOCATION, 1L, rc);
  Set(m_pCurl.get(), CURLOPT_MAXREDIRS, 5L, rc);
  Set(m_pCurl.get(), CURLOPT_WRITEFUNCTION, CollectHeaderLine, rc);
  Set(m_pCurl.get(), CURLOPT_WRITEDATA, &text, rc);
  Tls(m_pCurl.get(), rc);
  if (rc != CURLE_OK) {
    figureError(rc);
    return rc;
  }
  rc = Perform(m_pCurl.get(), url);
  long code = 0;
  if (curl_easy_getinfo(m_pCurl.get(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) code = 0;
  // A tunnel the proxy refused has no response of the origin: the proxy's answer is the
  // final one.
  if (code == 0 && http::ProxyRefused(m_pCurl.get())) code = 407;
  responseCode = code;
  if (headerText) {
    size_t n = std::min(text.text.size(), kHeaderTextMax);
    std::memcpy(headerText, text.text.data(), n);
    headerText[n] = '\0';
  }
  if (rc != CURLE_OK) figureError(rc);
  return rc;
}

CURLcode CLibcurlTool::httpGet(const char* url, std::string& body, bool logFailure,
                               const BodyLimits& limits) {
  if (!m_pCurl) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  curl_easy_reset(m_pCurl.get());
  Collector collected{std::string(), limits.maxBytes, true};
  CURLcode rc = CURLE_OK;
  Set(m_pCurl.get(), CURLOPT_URL, url, rc);
  Set(m_pCurl.get(), CURLOPT_NOSIGNAL, 1L, rc);
  Set(m_pCurl.get(), CURLOPT_NOBODY, 0L, rc);
  Set(m_pCurl.get(), CURLOPT_HEADER, 0L, rc);
  Set(m_pCurl.get(), CURLOPT_FOLLOWLOCATION, 1L, rc);
  Set(m_pCurl.get(), CURLOPT_MAXREDIRS, 5L, rc);
  // No server may hold the caller longer than the limit or fill its memory.
  Set(m_pCurl.get(), CURLOPT_TIMEOUT_MS, limits.timeoutMs, rc);
  Set(m_pCurl.get(), CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs, rc);
  Set(m_pCurl.get(), CURLOPT_WRITEFUNCTION, Collect, rc);
  Set(m_pCurl.get(), CURLOPT_WRITEDATA, &collected, rc);
  Tls(m_pCurl.get(), rc);
  if (rc != CURLE_OK) {
    if (logFailure) figureError(rc);
    return rc;
  }
  rc = Perform(m_pCurl.get(), url);
  body = std::move(collected.text);
  if (rc != CURLE_OK && logFailure) figureError(rc);
  return rc;
}

int CLibcurlTool::HttpPost(const std::string& url, const std::string& body, std::string& response) {
  http::CurlEasy owned(curl_easy_init());
  CURL* curl = owned.get();
  if (!curl) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  CURLcode rc = CURLE_OK;
  Set(curl, CURLOPT_URL, url.c_str(), rc);
  Set(curl, CURLOPT_POST, 1L, rc);
  Set(curl, CURLOPT_POSTFIELDS, body.c_str(), rc);
  Set(curl, CURLOPT_WRITEFUNCTION, AppendPostAnswer, rc);
  Set(curl, CURLOPT_WRITEDATA, &response, rc);
  Set(curl, CURLOPT_NOSIGNAL, 1L, rc);
  Set(curl, CURLOPT_CONNECTTIMEOUT, 8L, rc);
  Set(curl, CURLOPT_TIMEOUT, 10L, rc);
  Tls(curl, rc);
  // A refused option would change what is sent: no request then.
  if (rc == CURLE_OK) rc = Perform(curl, url);
  return static_cast<int>(rc);
}

int CLibcurlTool::figureError(int code) {
  const char* text = nullptr;
  switch (code) {
    case 1: text = " ProtoControl Unsupport!"; break;
    case 2: text = " Init Failed!"; break;
    case 3: text = " Curl RemotePath Error"; break;
    case 4: text = " libcurl InitFailed\xEF\xBC\x8CPlease Try again!"; break;  // full-width comma
    case 5: text = " Cannt resovlve proxy!"; break;
    case 6: text = " cannt resovlve server!"; break;
    case 7: text = " Curl Connect Server Error"; break;
    case 8: text = " FTP服务器非法回复"; break;
    case 9: text = " Acess Denied!"; break;
    case 10: text = " FTP连接失败"; break;
    case 11: text = " FTP服务器未知回复"; break;
    case 12: text = " FTP连接超时"; break;
    case 13: text = " Curl unknow error!"; break;
    case 14: text = " Curl unknow error!"; break;
    case 15: text = " 内部故障"; break;
    case 16: text = " HTTP2错误"; break;
    case 17: text = " FTP获取传输类型失败"; break;
    case 18: text = " 服务器返回文件大小非法"; break;
    case 22: text = " HTTP请求错误"; break;
    case 23: text = " 接收数据错误"; break;
    case 25: text = " 上传数据错误"; break;
    case 26: text = " 本地文件读取错误"; break;
    case 27: text = " 内存不足"; break;
    case 28: text = " Curl Time out"; break;
    case 30: text = " FTP端口失败"; break;
    case 33: text = " 请求的数据范围错误"; break;
    default: break;
  }
  if (text) LOG(INFO) << text;
  else LOG(INFO) << " Curl Else Error: " << code;
  return 1;
}

}  // namespace net
