// The ranged GET: one request whose header lines and body go to a sink.
#include <string>

#include "http/DesktopProxy.h"
#include "log/DiagnosticLog.h"
#include "net/CLibcurlTool.h"
#include "net/HttpTls.h"

namespace net {

namespace {

const char kUserAgent[] =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

}  // namespace

CURLcode CLibcurlTool::httpDownloadContent(const char* url, long long from, long long to,
                                           RangeSink* sink) {
  if (!m_pCurl) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }
  CURL* curl = m_pCurl.get();
  const std::string range = std::to_string(from) + "-" + std::to_string(to);
  curl_easy_reset(curl);
  http::CurlList headers(curl_slist_append(nullptr, kUserAgent));
  CURLcode res = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (res == CURLE_OK) res = curl_easy_setopt(curl, opt, value);
  };
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_URL, url);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_RANGE, range.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
  set(CURLOPT_WRITEDATA, static_cast<void*>(sink));
  set(CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(sink));
  // A stream may carry many segments and a slow link takes its time: what ends a
  // request is a stall, not its length. The bytes that came stay in the file.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, 20L);
  set(CURLOPT_CONNECTTIMEOUT, 3L);
  // The sink is asked while the request runs, so that it can be ended at once.
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &CLibcurlTool::ProgressCallback);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(sink));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Larger reads mean fewer write callbacks, lock turns and pwrite calls per segment.
  set(CURLOPT_BUFFERSIZE, 262144L);
  if (m_reserve) {
    set(CURLOPT_OPENSOCKETFUNCTION, &net::SocketReserve::OpenSocket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(m_reserve));
    set(CURLOPT_SOCKOPTFUNCTION, &net::SocketReserve::SocketOptions);
    set(CURLOPT_SOCKOPTDATA, static_cast<void*>(m_reserve));
  }
  if (res == CURLE_OK) res = ApplyTls(curl);
  http::ProxyRoute route;
  if (res == CURLE_OK) res = route.Apply(curl, url);
  if (res == CURLE_OK) {
    res = curl_easy_perform(curl);
    route.Done(res);
  }
  if (res != CURLE_OK && sink->LogFailure(res)) figureError(res);
  // The handle keeps a pointer to the list until the next reset.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  return res;
}

size_t CLibcurlTool::downloadFunc(char* data, size_t size, size_t count, void* sink) {
  return static_cast<RangeSink*>(sink)->OnBody(data, size * count);
}

size_t CLibcurlTool::HeaderCallback(char* line, size_t size, size_t count, void* sink) {
  const size_t go = size * count;
  if (!line) return go;
  return static_cast<RangeSink*>(sink)->OnHeaderLine(std::string(line, go)) ? go : 0;
}

int CLibcurlTool::ProgressCallback(void* sink, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<RangeSink*>(sink)->KeepGoing() ? 0 : 1;
}

}  // namespace net
