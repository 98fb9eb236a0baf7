/*
 * Sends POST requests for the reporting library through libcurl. Each Post copies the proxy,
 * folder and CA bundle under the mutex and builds a fresh handle. Options are set in groups, and
 * the first one refused is logged and returned. After the transfer, the answer (cut at kAnswerCap
 * by KeepAnswer) and the HTTP status go into answers_, keyed by the calling thread. GetResponse
 * and GetResponseCode read that entry, so a thread reads its own last success; a failed Post
 * leaves its earlier entry untouched.
 */
#include "weblog/CurlHttpClient.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>

#include "platform/Owned.h"
#include "weblog/HttpText.h"

namespace weblog {

namespace {

// Returns the full chunk size even when it keeps less, because libcurl aborts the transfer on any
// other return. Example: with 65,000 bytes kept and a 1,000-byte chunk, room is 536, so 536 bytes
// are appended and 1000 is returned.
size_t KeepAnswer(char* data, size_t size, size_t count, void* out) {
  std::string* text = static_cast<std::string*>(out);
  size_t n = size * count;
  // The min keeps the subtraction from wrapping once the text has reached the cap.
  size_t room = CurlHttpClient::kAnswerCap - std::min(text->size(), CurlHttpClient::kAnswerCap);
  text->append(data, std::min(n, room));
  return n;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::string programFolder, std::string extraCaBundle)
    : programFolder_(std::move(programFolder)), extraCaBundle_(std::move(extraCaBundle)) {}

void CurlHttpClient::SetProxy(const std::string& proxy) {
  std::lock_guard<std::mutex> lock(mutex_);
  proxy_ = proxy;
}

int CurlHttpClient::GetResponseCode() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = answers_.find(std::this_thread::get_id());
  return it == answers_.end() ? 0 : it->second.second;
}

std::string CurlHttpClient::GetResponse() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = answers_.find(std::this_thread::get_id());
  return it == answers_.end() ? std::string() : it->second.first;
}

void CurlHttpClient::SetPlaces(const std::string& programFolder, const std::string& extraCaBundle) {
  std::lock_guard<std::mutex> lock(mutex_);
  programFolder_ = programFolder;
  extraCaBundle_ = extraCaBundle;
}

void CurlHttpClient::LogError(const std::string& programFolder, const char* format, int code) {
  // Opened for appending; fopen fails when the Logs folder is missing, and the entry is then
  // dropped.
  platform::OwnedFile f(std::fopen((programFolder + "Logs/.log").c_str(), "ab"));
  if (!f) return;
  time_t now = time(nullptr);
  tm t;
  localtime_r(&now, &t);
  // Fields are not zero-padded, so five past nine prints as 9:5:0.
  std::fprintf(f.get(), "[%u/%u/%u-%u:%u:%u] ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
               t.tm_hour, t.tm_min, t.tm_sec);
  // `code` is the format's only argument; a message without %d ignores it.
  std::fprintf(f.get(), format, code);
}

int CurlHttpClient::Post(const std::string& url, const std::string& header,
                         const std::string& body) {
  std::string proxy, folder, extraCa;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    proxy = proxy_;
    folder = programFolder_;
    extraCa = extraCaBundle_;
  }
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    LogError(folder, "Failed to create CURL connection\n", 0);
    return CURLE_FAILED_INIT;
  }
  std::string cookies = folder + "cloud";
  std::string received;
  http::ProxyRoute route;
  CURL* c = curl.get();
  // Every option is set first; the first one libcurl refused is the one the error log
  // names, with its own message.
  struct Step {
    CURLcode rc;
    const char* message;
  };
  auto first = [&](std::initializer_list<Step> steps) -> int {
    for (const Step& s : steps)
      if (s.rc != CURLE_OK) {
        LogError(folder, s.message, s.rc);
        return s.rc;
      }
    return CURLE_OK;
  };
  int rc = first({
      {curl_easy_setopt(c, CURLOPT_COOKIEFILE, cookies.c_str()), "Failed to set cookie file [%d]\n"},
      {curl_easy_setopt(c, CURLOPT_COOKIEJAR, cookies.c_str()), "Failed to set cookie jar [%d]\n"},
      {curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, ""), "Failed to set encoding [%d]\n"},
      {ApplyTransferRules(c, extraCa), "Failed to set transfer rules [%d]\n"},
      // The reporting's own proxy file first; without one, the desktop's or the
      // environment's (ApplyProxy).
      {ApplyProxy(c, url, proxy, route), "Failed to set proxy [%d]\n"},
      {curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L), "Failed to set connection time out [%d]\n"},
      {curl_easy_setopt(c, CURLOPT_TIMEOUT, 40L), "Failed to set time out [%d]\n"},
      {curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepAnswer), "Failed to set CURLOPT_WRITEFUNCTION [%d]\n"},
      {curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L), "Failed to CURLOPT_FOLLOWLOCATION [%d]\n"},
      {curl_easy_setopt(c, CURLOPT_URL, url.c_str()), "Failed to set CURLOPT_URL [%d]\n"},
  });
  CurlHeaders headers;
  // The list is declared at function scope because libcurl still reads it during
  // curl_easy_perform. A failed append is reported as out of memory.
  if (rc == CURLE_OK && !header.empty()) {
    headers.reset(curl_slist_append(nullptr, header.c_str()));
    rc = first({{headers ? curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) : CURLE_OUT_OF_MEMORY,
                 "Failed to set CURLOPT_HTTPHEADER [%d]\n"}});
  }
  // The size is set explicitly and the body pointer is not copied by libcurl, so `body` must stay
  // alive until the transfer ends, which it does as the caller's argument.
  if (rc == CURLE_OK)
    rc = first({
        {curl_easy_setopt(c, CURLOPT_POST, 1L), "Failed to set CURLOPT_POST [%d]\n"},
        {curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
         "Failed to set CURLOPT_POSTFIELDS [%d]\n"},
        {curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str()), "Failed to set CURLOPT_POSTFIELDS [%d]\n"},
        {curl_easy_setopt(c, CURLOPT_WRITEDATA, &received), "Failed to set CURLOPT_WRITEDATA [%d]\n"},
    });
  // An option failure returns before any transfer, keeping this thread's earlier answer.
  if (rc != CURLE_OK) return rc;
  long status = 0;
  CURLcode done = curl_easy_perform(c);
  route.Done(done);
  // An HTTP error status such as 500 is still a completed transfer: it is stored and Post returns
  // 0.
  if (done == CURLE_OK) done = curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (done != CURLE_OK) {
    LogError(folder, "Failed to perform request [%d]\n", done);
    return done;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Each success replaces this thread's entry; entries are never removed.
  answers_[std::this_thread::get_id()] = {std::move(received), static_cast<int>(status)};
  return CURLE_OK;
}

}  // namespace weblog
