// The reporting library's POST client: one libcurl handle per request, the cookie file
// "cloud" beside the program, and per calling thread the last answer and status, so that
// threads sharing one client never read each other's answers. Failures are appended to
// the error log ".log" in the folder "Logs" beside the program (dropped when that folder
// does not exist).
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ProxyFile.h"

namespace weblog {

class CurlHttpClient {
 public:
  // `programFolder` ends in '/'; `extraCaBundle` as for ApplyTransferRules.
  CurlHttpClient(std::string programFolder, std::string extraCaBundle);

  // One POST with `header` as its only extra header line (none when empty). The libcurl
  // result (0: the transfer was done); the answer and status are kept for this thread.
  int Post(const std::string& url, const std::string& header, const std::string& body);
  // The calling thread's last status and answer (0 and empty when it has none).
  int GetResponseCode();
  std::string GetResponse();
  // Later requests go through `proxy` (empty: none).
  void SetProxy(const std::string& proxy);
  // Later requests keep their cookies and log their failures in `programFolder` and
  // trust `extraCaBundle` too.
  void SetPlaces(const std::string& programFolder, const std::string& extraCaBundle);

  // Collectors' answers are not looked at beyond their start: what they send past this
  // is dropped.
  static constexpr size_t kAnswerCap = 64 * 1024;

 private:
  static void LogError(const std::string& programFolder, const char* format, int code);

  std::string programFolder_, extraCaBundle_;
  std::mutex mutex_;
  std::string proxy_;
  std::map<std::thread::id, std::pair<std::string, int>> answers_;
};

// The proxy named in the working folder (platform's copy, linked into the library).
using platform::ProxyFromFile;

}  // namespace weblog
