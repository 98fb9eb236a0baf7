#include "install/AttemptReports.h"

#include <atomic>

#include "config/Configure.h"
#include "report/SingleUserLog.h"
#include "system/SystemInfo.h"

namespace install {

namespace {

class UserLog : public AttemptReports {
 public:
  void Event(const char* category, const char* action, const std::string& label) override {
    report::CSingleUserLog::Instance()->AddUserLog(category, action, label.c_str(), false);
  }
  void WaitedEvent(const char* category, const char* action, const std::string& label) override {
    report::CSingleUserLog::Instance()->AddUserLog(category, action, label.c_str(), true);
  }
  void Funnel(const char* coreFunc, int step, const char* action) override {
    report::CSingleUserLog::Instance()->AddUserLog_funnel("CoreFuncEvent", coreFunc, step,
                                                          "Download", action, "null", false, false);
  }
};

const char* LanguageName(int index) {
  static const char* const kNames[20] = {
      "English", "Japanese",    "Chinese", "Spanish",    "German",     "French",  "Russian",
      "Portuguese", "Arabic",   "Italiano", "ChineseTrad", "Korean",   "Nederlands",
      "Indonesian", "Turkish",  "Hindi",   "Thai",       "Malay",      "Swedish", "Czech"};
  return index >= 0 && index < 20 ? kNames[index] : "English";
}

}  // namespace

void ReportInstallAsked(const InstallRequest& request, const std::string& defaultPathBox, AttemptReports& reports) {
  reports.Event("Download", "2.DownStart", "");
  reports.Funnel("Downloading", 0, "CoreFuncStart");
  reports.Funnel("Downloading", 1, "DownStart");
  static std::atomic<bool> timeReported{false};
  if (!timeReported.exchange(true)) {
    const std::string now = FuntionImpl::ChinaTimeText();  // "YYYY-MM-DD HH:MM:SS"
    reports.Event("Download", "StartTimeDate", now.substr(0, 10));
    reports.Event("Download", "StartTimeHour", now.substr(11, 2));
  }
  reports.Event("Other", "SetLanguage", LanguageName(request.languageIndex));
  if (request.pathBoxText != defaultPathBox) reports.Event("Other", "SetPath", "");
}

void ReportTryAgain(bool retriedBefore, AttemptReports& reports) {
  reports.Event("Download", "8-1.ClickTryAgain", retriedBefore ? "Retry" : "First");
  reports.Funnel("Downloading", 0, "CoreFuncStart");
}

AttemptReports& UserLogReports() {
  static UserLog reports;
  return reports;
}

void EngineReports::CdnStatus(const std::string& status) {
  reports_.Event("Download", "3.CDNStatus", status);
}

void EngineReports::SizeProbes(const std::string& outcomes) { reports_.Event("Other", "Download", outcomes); }

void EngineReports::LocalFileNotOpened(unsigned long code) {
  reports_.Event("Other", "OpenFileErrCode", std::to_string(code));
}

EngineReports& UserLogEngineReports() {
  static EngineReports reports(UserLogReports());
  return reports;
}

void ReportQuery(const config::QueryFacts& facts, AttemptReports& reports) {
  if (!facts.asked) return;
  if (const char* flowError = config::CConfigure::flowErrorLabel(facts.curlCode))
    reports.Event("Other", "FlowError", flowError);
  reports.Event("Other", facts.sync ? "SyncGetCbsTime" : "AsyncGetCbsTime",
                config::CConfigure::elapsedLabel(facts.elapsedMs));
}

int AskDownloadInfo(config::CConfigure& config, bool sync, AttemptReports& reports) {
  const int result = config.getDownloadInfoXml(sync);
  ReportQuery(config.lastQuery(), reports);
  return result;
}

}  // namespace install
