#include "install/AttemptReports.h"

#include "config/Configure.h"
#include "report/SingleUserLog.h"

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

}  // namespace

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
