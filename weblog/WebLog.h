// The reporting library's object: the log service's GET operations, the feedback and
// version-1 POSTs, the analytics envelope and the GA4 hit, and the machine's identity.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "weblog/CurlHttpClient.h"
#include "weblog/IWebLog.h"
#include "weblog/MachineFacts.h"
#include "weblog/WebLogSettings.h"

namespace weblog {

class WebLog final : public IWebLog {
 public:
  explicit WebLog(Settings settings = Settings::Defaults());
  ~WebLog();
  WebLog(const WebLog&) = delete;
  WebLog& operator=(const WebLog&) = delete;

  int32_t SendUserLog(int32_t opId, int32_t result, const char* resultData, int32_t softwareId,
                      int32_t languageId, int32_t siteId, const char* curVersion,
                      const char* email, int32_t activityId, int32_t versionId) override;
  int32_t InitUserIdentity(const char** guid, const char** userId) override;
  int32_t QueryTools(const char** answer, int32_t softwareId, int32_t languageId) override;
  int32_t QueryDownloader(const char** answer, int32_t softwareId, int32_t languageId,
                          int32_t siteId) override;
  int32_t ReportLog(int32_t softwareId, const char* email, const char* content,
                    const char* uploadId) override;
  int32_t SubmitFeedback(int32_t productId, const char* version, const char* email,
                         const char* subject, const char* content, const char* logId) override;
  int32_t SendEventHit(const char* trackingId, const char* appName, const char* appVersion,
                       const char* category, const char* action, const char* label,
                       const char* extra) override;
  int32_t SoftDataReport(const char* jsonText) override;
  int32_t SendGA4Event(const char* queryTail) override;
  int32_t SetSetting(const char* name, const char* value) override;

  // The registry key of the stored identity (machine hive) and the user id of a new one.
  static const char kIdentityKey[];
  static const char kDefaultUserId[];

 private:
  Settings CurrentSettings() const;
  // GET base + pathAndQuery up to `attempts` times while it fails; -1 at once when the
  // base address is not configured.
  int GetText(const std::string& base, const std::string& pathAndQuery, std::string& body,
              int attempts, const std::string& extraCa);
  // The next three run with identityMutex_ held.
  void RefreshServiceAddress(const Settings& s);
  void FillLocation(const Settings& s);
  int CompleteIdentity(const Settings& s);
  int QueryAnswer(std::string& slot, const char** answer, const std::string& pathAndQuery);

  mutable std::mutex settingsMutex_;
  Settings settings_;

  // The identity and location: filled on first need, once, under this lock.
  std::mutex identityMutex_;
  std::string logService_, guid_, userId_;
  machine::Location location_;

  std::mutex uidMutex_;
  std::string uid_;  // analytics uid, kept once built

  std::mutex answersMutex_;
  std::string toolsAnswer_, downloaderAnswer_;

  const std::chrono::steady_clock::time_point created_;
  std::atomic<uint32_t> useTime_{0};  // seconds, set by operation 10202
  CurlHttpClient client_;             // GA4, version-1 and feedback POSTs
};

}  // namespace weblog
