// The usage events of an installation, and the one place where what the lower layers
// tell (the download engine's news, the configuration question's facts) becomes events.
#pragma once
#include <string>

#include "download/DownloadEvents.h"
#include "install/InstallRequest.h"

namespace config {
class CConfigure;
struct QueryFacts;
}  // namespace config

namespace install {

// The usage events of an installation.
class AttemptReports {
 public:
  virtual ~AttemptReports() = default;
  virtual void Event(const char* category, const char* action, const std::string& label) = 0;
  // An event delivered before the call returns, for one sent just before the process
  // may end (the product start).
  virtual void WaitedEvent(const char* category, const char* action, const std::string& label) = 0;
  virtual void Funnel(const char* coreFunc, int step, const char* action) = 0;
};
// The reporting service of the process (CSingleUserLog).
AttemptReports& UserLogReports();

// The download engine's news as usage events: a CDN cache status as ("Download",
// "3.CDNStatus"), the size probes' outcomes as ("Other", "Download"), a local file that
// cannot be opened as ("Other", "OpenFileErrCode", its code).
class EngineReports : public download::DownloadEvents {
 public:
  explicit EngineReports(AttemptReports& reports) : reports_(reports) {}
  void CdnStatus(const std::string& status) override;
  void SizeProbes(const std::string& outcomes) override;
  void LocalFileNotOpened(unsigned long code) override;

 private:
  AttemptReports& reports_;
};
// The engine's news reported to the process's reporting service.
EngineReports& UserLogEngineReports();

// The events of an installation asked for (Install pressed): ("Download", "2.DownStart")
// with its funnel steps, the date and hour (China time) of the first one in this
// process, the language chosen, and ("Other", "SetPath") when the path box is not the
// default folder.
void ReportInstallAsked(const InstallRequest& request, const std::string& defaultPathBox, AttemptReports& reports);
// "Try again" pressed: ("Download", "8-1.ClickTryAgain", "Retry" when an attempt before
// was a retry itself, else "First") with its funnel step.
void ReportTryAgain(bool retriedBefore, AttemptReports& reports);

// What a question to the download-information service met as usage events: the flow
// error of a host that did not resolve or of a time-out, then the time it took
// ("SyncGetCbsTime" from the install worker, else "AsyncGetCbsTime"). Nothing when no
// question was made.
void ReportQuery(const config::QueryFacts& facts, AttemptReports& reports);
// Asks the service into `config` (CConfigure::getDownloadInfoXml) and reports what the
// question met. Its answer, as the question's: always 1.
int AskDownloadInfo(config::CConfigure& config, bool sync, AttemptReports& reports = UserLogReports());

}  // namespace install
