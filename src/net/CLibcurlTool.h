// The one place where the program speaks HTTP: a wrapper of one libcurl easy handle.
#pragma once
#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "http/CurlHandles.h"
#include "net/SocketReserve.h"

namespace net {

// Receives what a ranged GET brings: each header line of every response of the chain
// (redirects included), then the body. Either side ends the request by refusing.
class RangeSink {
 public:
  virtual ~RangeSink() = default;
  // False ends the request.
  virtual bool OnHeaderLine(const std::string& line) = 0;
  // The bytes taken; fewer than `len` ends the request.
  virtual size_t OnBody(const char* data, size_t len) = 0;
  // Asked again and again while the request runs, also while no byte arrives; false
  // ends it.
  virtual bool KeepGoing() { return true; }
  // A request that failed with `code`: true to have it logged through figureError (a
  // sink may leave out failures it ended itself, or repeats it summarises).
  virtual bool LogFailure(CURLcode code) { return true; }
};

// Limits of a plain GET: the whole request, the connection, and the answer's size.
struct HttpBodyLimits {
  long timeoutMs = 30000;
  long connectTimeoutMs = 10000;
  size_t maxBytes = 1 << 20;
};

class CLibcurlTool {
 public:
  CLibcurlTool() = default;
  CLibcurlTool(const CLibcurlTool&) = delete;
  CLibcurlTool& operator=(const CLibcurlTool&) = delete;

  // The easy handle, created by the tool's owner with curl_easy_init right after the
  // tool (null when that failed); released with the tool.
  http::CurlEasy m_pCurl;
  // Connections opened ahead for the ranged GET (not owned; null: none).
  net::SocketReserve* m_reserve = nullptr;

  // Header probe (HEAD, redirects followed): the status lines and headers of every
  // response of the chain, at most 2000 characters, into `headerText` (which must hold
  // at least 2001 bytes), and the final response code.
  CURLcode httpGet(const char* url, char* headerText, long& responseCode);

  using BodyLimits = HttpBodyLimits;

  // Plain GET of a body into memory. A request that outlasts the limit ends with 28, an
  // answer larger than the cap with 23 (`body` then holds the part that fit). Failures
  // are logged through figureError only when `logFailure` is set.
  CURLcode httpGet(const char* url, std::string& body, bool logFailure,
                   const BodyLimits& limits = BodyLimits());

  // Ranged GET of the bytes from..to, handed to `sink` as they arrive. A request may run
  // as long as bytes keep coming; 20 seconds without a byte end it.
  CURLcode httpDownloadContent(const char* url, long long from, long long to, RangeSink* sink);

  // Form POST with a fresh easy handle; the tool's own handle is not used. An answer
  // larger than 1 MiB ends the request with 23.
  static int HttpPost(const std::string& url, const std::string& body, std::string& response);

  // Writes the diagnostic line for a failed transfer; always 1.
  static int figureError(int code);
  // The transfer on `curl`, on the route the desktop gives `url`. A proxy's 407 that ends
  // it is logged with the proxy's address (its user information masked).
  static CURLcode Perform(CURL* curl, const std::string& url);

  // libcurl callbacks of the ranged GET; the user pointer is the sink.
  static size_t downloadFunc(char* data, size_t size, size_t count, void* sink);
  static size_t HeaderCallback(char* line, size_t size, size_t count, void* sink);
  static int ProgressCallback(void* sink, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

}  // namespace net
