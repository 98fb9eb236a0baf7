/*
 * Connects the window to the process-wide user log. RegisterForReports creates a ReportFacts once
 * and hands the log its address. PublishProductVersion feeds that object the version, and
 * WithdrawFromReports asks the log to forget it. RegisterForReports also stamps the tick that
 * ReportShowTime measures from, so it has to run first. ReportWindowStart logs the start and
 * launch funnel events, and sends the machine's system facts while a machine-wide marker string is
 * still unwritten.
 */
#include <cstdio>
#include <mutex>
#include <string>

#include "Common/InstallUIMainWnd.h"
#include "platform/Sync.h"
#include "report/SingleUserLog.h"
#include "system/SystemInfo.h"

namespace common {

namespace {

// Where the first start on this computer is remembered.
const char kFirstStartKey[] = "SOFTWARE\\Quorvelane\\Downloader2.5.0";

}  // namespace

// Read from any reporting thread while the window lives: the language and the
// cross-end flag from the window's shared state, the version a copy under a lock of its
// own (the record itself is written under the window's record lock, which a reporting
// thread may be holding).
class InstallUIMainWnd::ReportFacts : public report::IUserLogWindow {
 public:
  // Shared ownership of the state keeps the language and cross-end flag readable, even after the
  // window drops its own reference.
  explicit ReportFacts(std::shared_ptr<const InstallState> state) : state_(std::move(state)) {}
  std::string ProductVersion() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return version_;
  }
  int LanguageIndex() const override { return state_->LanguageIndex(); }
  bool CrossEndFailed() const override { return !state_->CrossEndOk(); }
  void SetProductVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    version_ = version;
  }

 private:
  const std::shared_ptr<const InstallState> state_;
  mutable std::mutex mutex_;
  std::string version_;
};

void InstallUIMainWnd::RegisterForReports() {
  initTick_ = platform::TickCount();
  // Created only once, so a repeated registration hands the log the same address and keeps a
  // version already published.
  if (!reportFacts_) reportFacts_ = std::make_shared<ReportFacts>(state_);
  // The log is given a raw pointer, so reportFacts_ has to stay alive until WithdrawFromReports
  // removes it.
  report::CSingleUserLog::Instance()->SetMainWindow(reportFacts_.get());
}

void InstallUIMainWnd::WithdrawFromReports() {
  // Nothing is withdrawn when registration never happened.
  if (reportFacts_) report::CSingleUserLog::Instance()->ForgetMainWindow(reportFacts_.get());
}

void InstallUIMainWnd::PublishProductVersion(const std::string& version) {
  // Before RegisterForReports a version is dropped, not kept for later.
  if (reportFacts_) reportFacts_->SetProductVersion(version);
}

void InstallUIMainWnd::ReportShowTime() {
  // Ticks elapsed since RegisterForReports, as a decimal string: registration at tick 5000 and a
  // call at tick 5320 report "320".
  const std::string ms = std::to_string(platform::TickCount() - initTick_);
  report::CSingleUserLog::Instance()->AddUserLog("Other", "ClickToShowTime", ms.c_str(), false);
}

void InstallUIMainWnd::ReportWindowStart(int screenWidth, int screenHeight) {
  report::CSingleUserLog* log = report::CSingleUserLog::Instance();
  log->AddUserLog("CrashRate", "Start", "", false);
  log->AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null", false, false);

  // The marker stays empty until the block below writes "1", so the system facts go out on the
  // first start and again on each start while that write has not taken.
  if (FuntionImpl::ReadMachineString(kFirstStartKey, "GA_PC").empty()) {
    float version = 0;
    std::string os = FuntionImpl::GetOsNameAndVersion(version) +
                     (FuntionImpl::IsWow64() ? " 64bit" : " 32bit");
    log->AddUserLog("PC", "SysOS", os.c_str(), false);
    log->AddUserLog("PC", "SysLanguage", FuntionImpl::UiLanguageName().c_str(), false);
    char resolution[32];
    // 32 bytes hold any two ints and the separator, at most 24 characters with the terminator;
    // 1920 and 1080 give "1920*1080".
    std::snprintf(resolution, sizeof(resolution), "%d*%d", screenWidth, screenHeight);
    log->AddUserLog("PC", "SysScreenResolution", resolution, false);
    FuntionImpl::WriteMachineString(kFirstStartKey, "GA_PC", "1");
  }

  log->AddUserLog("Download", "1.Launch", "", false);
  // Three funnel steps in this order, the middle one carrying 1 and the bracketing start and end
  // 0.
  for (auto step : {std::make_pair("CoreFuncStart", 0), std::make_pair("Launch", 1),
                    std::make_pair("CoreFuncEnd", 0)})
    log->AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", step.second, "Download", step.first,
                           "null", false, false);
}

}  // namespace common
