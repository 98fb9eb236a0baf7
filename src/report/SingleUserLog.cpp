#include "report/SingleUserLog.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "report/FunnelDocument.h"
#include "platform/FuntionImpl.h"
#include "platform/Paths.h"
#include "platform/Sync.h"
#include "system/SystemInfo.h"

namespace {

// Every access to a queue waits at most this long for its lock; when the lock is not
// obtained the access is skipped, so reporting can never stall the flow.
constexpr int kLockWaitMs = 200;

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

struct CSingleUserLog::State {
  platform::TimedLock ga4Mutex, funnelMutex;  // "UserLogGA4Mutex", "UserLogFunnelMutex"
  std::deque<UserLogRecord> ga4, funnel;

  std::atomic<bool> flowErrorStarted{false}, toolkitErrorStarted{false};
  std::atomic<int32_t> flowErrorSeq{1}, toolkitErrorSeq{1};
  std::atomic<bool> entryPending{true};

  // Start values; written by SetReportParams before events flow, read-only afterwards.
  std::mutex paramsMutex;
  int siteId = 0;
  bool kitDownloader = false;
  int mainPid = 0;
  std::string productName, downloadUrl, workFolder;
  bool newToday = false;
  std::string toolsVersion = VX_VERSION_TEXT;
  std::string crossEndToken;
  std::atomic<const IUserLogWindow*> window{nullptr};

  bool Enqueue(platform::TimedLock& m, std::deque<UserLogRecord>& q, UserLogRecord r) {
    if (!m.TryLockFor(kLockWaitMs)) return false;  // dropped without a message
    q.push_back(std::move(r));
    m.Unlock();
    return true;
  }

  std::vector<UserLogRecord> Copy(platform::TimedLock& m, const std::deque<UserLogRecord>& q) {
    while (!m.TryLockFor(kLockWaitMs)) {
    }
    std::vector<UserLogRecord> copy(q.begin(), q.end());
    m.Unlock();
    return copy;
  }
};

CSingleUserLog::CSingleUserLog() : state_(nullptr) { Reset(); }

void CSingleUserLog::Reset() {
  delete state_;
  state_ = new State;
  std::string path = platform::ProgramPath();
  size_t slash = path.rfind('/');
  state_->crossEndToken = CrossEndToken(slash == std::string::npos ? path : path.substr(slash + 1));
}

CSingleUserLog* CSingleUserLog::Instance() {
  // Never destroyed: threads may still report while the process ends.
  static CSingleUserLog* instance = new CSingleUserLog;
  return instance;
}

std::string CSingleUserLog::CrossEndToken(const std::string& name) {
  size_t underscore = name.rfind('_');
  size_t dot = name.rfind('.');
  if (underscore == std::string::npos || dot == std::string::npos || dot < underscore)
    return std::string();
  return name.substr(underscore + 1, dot - underscore - 1);
}

void CSingleUserLog::SetReportParams(int siteId, bool kitDownloader, int mainPid,
                                     const std::string& /*productVersion*/,
                                     const std::string& productName,
                                     const std::string& downloadUrl,
                                     const std::string& workFolder) {
  std::lock_guard<std::mutex> lock(state_->paramsMutex);
  state_->siteId = siteId;
  state_->kitDownloader = kitDownloader;
  state_->mainPid = mainPid;
  state_->productName = productName;
  state_->downloadUrl = downloadUrl;
  state_->workFolder = workFolder;
  state_->newToday = funnel::DailyCheck(funnel::RecordPath(workFolder));
}

void CSingleUserLog::SetMainWindow(const IUserLogWindow* window) { state_->window = window; }

int CSingleUserLog::AddUserLog(const char* category, const char* action, const char* label,
                               bool bWait) {
  if (FuntionImpl::IsAutoRun()) return -99;
  std::string cat = Text(category), act = Text(action), lab = Text(label);
  State& s = *state_;

  if (act == "FlowErrorIsChToolKitErrorCode") {
    if (!s.toolkitErrorStarted.exchange(true))
      AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", 0, "Download", "CoreFuncStart",
                        "null", false, false);
    int32_t n = s.toolkitErrorSeq.fetch_add(1);
    AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", n, "Download", lab.c_str(), "null",
                      false, true);
  } else if (act == "FlowError") {
    if (!s.flowErrorStarted.exchange(true))
      AddUserLog_funnel("CoreFuncEvent", "FlowError", 0, "Download", "CoreFuncStart", "null", false,
                        false);
    int32_t n = s.flowErrorSeq.fetch_add(1);
    AddUserLog_funnel("CoreFuncEvent", "FlowError", n, "Download", lab.c_str(), "null", false,
                      false);
  } else if (cat == "CrashRate" && act == "Close") {
    if (s.flowErrorStarted)
      AddUserLog_funnel("CoreFuncEvent", "FlowError", 0, "Download", "CoreFuncEnd", "null", true,
                        false);
    if (s.toolkitErrorStarted)
      AddUserLog_funnel("CoreFuncEvent", "FlowIsChToolKitError", 0, "Download", "CoreFuncEnd",
                        "null", true, false);
  }

  if (bWait) {
    // Delivery arrives with the reporting library; until then there is none to wait for.
    return -1;
  }
  UserLogRecord r;
  r.category = cat;
  r.action = act;
  r.label = lab;
  s.Enqueue(s.ga4Mutex, s.ga4, std::move(r));
  return 0;
}

int CSingleUserLog::AddUserLog(int, const char* action, bool bWait, int, const char*,
                               const char* label, const char* category) {
  return AddUserLog(category, action, label, bWait);
}

int CSingleUserLog::AddUserLog_funnel(const char* eventType, const char* coreFuncName,
                                      int32_t funcStep, const char* category, const char* action,
                                      const char* label, bool bWait, bool toolkit) {
  if (FuntionImpl::IsAutoRun()) return -99;
  State& s = *state_;
  funnel::Facts f;
  std::string workFolder;
  {
    std::lock_guard<std::mutex> lock(s.paramsMutex);
    f.isNew = s.newToday;
    f.product = s.productName;
    f.kitDownloader = s.kitDownloader;
    f.mainPid = s.mainPid;
    workFolder = s.workFolder;
  }
  f.toolsVersion = s.toolsVersion;
  if (const IUserLogWindow* w = s.window.load()) {
    f.productVersion = w->ProductVersion();
    f.toolsLang = FuntionImpl::ReportLanguageCode(w->LanguageIndex());
    if (!w->CrossEndFailed()) f.crossEndId = s.crossEndToken;
  }
  // Only the first document of a run carries `entry`; the test-and-clear is one step.
  if (s.entryPending.exchange(false))
    f.entry = funnel::EntryName(funnel::EntryCheck(funnel::RecordPath(workFolder), f.toolsVersion));

  funnel::Event e;
  e.eventType = Text(eventType);
  e.coreFuncName = Text(coreFuncName);
  e.funcStep = funcStep;
  e.category = Text(category);
  e.action = Text(action);
  e.label = Text(label);
  e.toolkit = toolkit;

  UserLogRecord r;
  r.payload = funnel::BuildDocument(f, e);
  if (bWait) return -1;  // see AddUserLog: no report library yet
  s.Enqueue(s.funnelMutex, s.funnel, std::move(r));
  return 0;
}

bool CSingleUserLog::WaitThreadForExit() { return true; }

std::vector<UserLogRecord> CSingleUserLog::Ga4Queue() const {
  return state_->Copy(state_->ga4Mutex, state_->ga4);
}

std::vector<UserLogRecord> CSingleUserLog::FunnelQueue() const {
  return state_->Copy(state_->funnelMutex, state_->funnel);
}
