#include "report/SingleUserLog.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "log/DiagnosticLog.h"
#include "package/DeploymentSettings.h"
#include "platform/FuntionImpl.h"
#include "platform/Paths.h"
#include "platform/Sync.h"
#include "report/FunnelDocument.h"
#include "report/Ga4Hit.h"
#include "report/HttpReportDelivery.h"
#include "system/Channel.h"
#include "system/SystemInfo.h"

namespace report {

namespace {

// Every access to a queue waits at most this long for its lock; when the lock is not
// obtained the access is skipped, so reporting can never stall the flow.
constexpr int kLockWaitMs = 200;
// A queued record is sent at most 1 + this many times.
constexpr int kMaxRetries = 3;
// Waiting sends try this many times.
constexpr int kWaitingAttempts = 3;

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

struct CSingleUserLog::State {
  platform::TimedLock ga4Mutex, funnelMutex;  // "UserLogGA4Mutex", "UserLogFunnelMutex"
  std::deque<UserLogRecord> ga4, funnel;

  std::atomic<bool> flowErrorStarted{false}, toolkitErrorStarted{false};
  std::atomic<int32_t> flowErrorSeq{1}, toolkitErrorSeq{1};
  std::atomic<bool> entryPending{true};

  // Facts of the process, set when the state is made and read-only afterwards.
  std::string toolsVersion, crossEndToken, systemText, uiLanguage, uiRegion;

  // Start values; written by SetReportParams before events flow.
  std::mutex paramsMutex;
  int siteId = 0;
  bool kitDownloader = false;
  int mainPid = 0;
  std::string productName, downloadUrl, workFolder;
  bool newToday = false;
  // Held while a document reads the window's facts, so the window cannot go meanwhile.
  std::mutex windowMutex;
  const IUserLogWindow* window = nullptr;

  // The report library object and the manager thread. A sender holds its own reference
  // to the object for the length of a send.
  mutable std::mutex deliveryMutex;
  std::shared_ptr<ReportDelivery> delivery;
  bool releaseWhenThreadEnds = false;
  bool threadDone = false;  // the manager thread has left its loop for good
  bool exitWaited = false;  // WaitThreadForExit has run
  std::shared_ptr<platform::ThreadHandle> thread;
  bool started = false;
  int exitWaitMs = 600000;
  int idleMs = 500;
  std::atomic<bool> exitRequested{false}, abandon{false};
  platform::AutoResetEvent wake;

  std::shared_ptr<ReportDelivery> Delivery() const {
    std::lock_guard<std::mutex> lock(deliveryMutex);
    return delivery;
  }

  bool Enqueue(platform::TimedLock& m, std::deque<UserLogRecord>& q, UserLogRecord r) {
    if (!m.TryLockFor(kLockWaitMs)) return false;  // dropped without a message
    q.push_back(std::move(r));
    m.Unlock();
    wake.Set();
    return true;
  }

  // Takes the front record; false when the queue is empty or its lock was not obtained.
  bool TakeFront(platform::TimedLock& m, std::deque<UserLogRecord>& q, UserLogRecord& r) {
    if (!m.TryLockFor(kLockWaitMs)) return false;
    bool got = !q.empty();
    if (got) {
      r = std::move(q.front());
      q.pop_front();
    }
    m.Unlock();
    return got;
  }

  // False only when the queue was seen empty (a lock not obtained counts as not empty).
  bool MayHoldRecords(platform::TimedLock& m, const std::deque<UserLogRecord>& q) {
    if (!m.TryLockFor(kLockWaitMs)) return true;
    bool any = !q.empty();
    m.Unlock();
    return any;
  }

  // A failed record goes to the back of its queue until its retries are used up.
  void PutBack(platform::TimedLock& m, std::deque<UserLogRecord>& q, UserLogRecord& r) {
    if (r.retries >= kMaxRetries) return;
    if (!m.TryLockFor(kLockWaitMs)) return;  // dropped
    ++r.retries;
    q.push_back(r);
    m.Unlock();
  }

  std::vector<UserLogRecord> Copy(platform::TimedLock& m, const std::deque<UserLogRecord>& q) {
    while (!m.TryLockFor(kLockWaitMs)) {
    }
    std::vector<UserLogRecord> copy(q.begin(), q.end());
    m.Unlock();
    return copy;
  }
};

CSingleUserLog::CSingleUserLog() { Reset(); }

CSingleUserLog::~CSingleUserLog() = default;

void CSingleUserLog::Reset() {
  if (state_) {
    std::shared_ptr<platform::ThreadHandle> thread;
    {
      std::lock_guard<std::mutex> lock(state_->deliveryMutex);
      thread = state_->thread;
    }
    if (thread) {
      state_->abandon = true;
      state_->exitRequested = true;
      state_->wake.Set();
      thread->Join();
    }
  }
  state_.reset();  // the old state goes before the new one is made
  state_ = std::make_unique<State>();
  State& s = *state_;

  // 1. The program's own file version (the build's, when the file carries none).
  std::string path = platform::ProgramPath();
  s.toolsVersion = FuntionImpl::FileVersionText(path);
  if (s.toolsVersion.empty()) s.toolsVersion = VX_VERSION_TEXT;
  // 2. The cross-end token from the program's file name.
  s.crossEndToken = CrossEndToken(platform::FileNameOf(path));
  // 3. The system text.
  float version = 0;
  s.systemText = FuntionImpl::GetOsNameAndVersion(version) +
                 (FuntionImpl::IsWow64() ? " 64bit" : " 32bit");
  // 4. The UI language and region.
  std::string ui = FuntionImpl::UiLanguageName();
  size_t underscore = ui.find('_');
  if (underscore == std::string::npos) {
    s.uiLanguage = s.uiRegion = "Unknown";
  } else {
    s.uiLanguage = ui.substr(0, underscore);
    s.uiRegion = ui.substr(underscore + 1);
  }
  // 5. Flags, sequences, window and entry start as the State's members do; 7. so do the
  // two locks.
}

CSingleUserLog* CSingleUserLog::Instance() {
  // Never destroyed: threads may still report while the process ends.
  static CSingleUserLog* instance = new CSingleUserLog;
  return instance;
}

CSingleUserLog* CSingleUserLog::Start() {
  Options options;
  options.createDelivery = [] { return std::shared_ptr<ReportDelivery>(HttpReportDelivery::FromSettings()); };
  return Start(options);
}

CSingleUserLog* CSingleUserLog::Start(const Options& options) {
  CSingleUserLog* log = Instance();
  State& s = *log->state_;
  {
    std::lock_guard<std::mutex> lock(s.deliveryMutex);
    if (s.started) return log;
    s.started = true;
    s.exitWaitMs = options.exitWaitMs;
    s.idleMs = options.idleMs;
  }
  // 6. The report library object.
  std::shared_ptr<ReportDelivery> delivery = options.createDelivery ? options.createDelivery() : nullptr;
  {
    std::lock_guard<std::mutex> lock(s.deliveryMutex);
    s.delivery = delivery;
  }
  // 8. The manager thread, unless the run is automatic.
  if (!FuntionImpl::IsAutoRun()) {
    State* state = &s;
    int error = 0;
    // The thread never takes the close signals: they are for the watcher that closes the
    // window, and the thread may start before that watcher blocks them for the process.
    // It inherits this mask from its creator.
    sigset_t closeSignals, previous;
    sigemptyset(&closeSignals);
    sigaddset(&closeSignals, SIGTERM);
    sigaddset(&closeSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &closeSignals, &previous);
    std::shared_ptr<platform::ThreadHandle> thread =
        platform::ThreadHandle::Start([state] { UserLogManagerThread(state); }, error);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!thread) LOG(INFO) << "CSingleUserLog thread start fail, errno = " << error;
    std::lock_guard<std::mutex> lock(s.deliveryMutex);
    s.thread = thread;
  }
  // 9. The shutdown at process exit.
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(&CSingleUserLog::Shutdown); });
  return log;
}

void CSingleUserLog::Shutdown() {
  State& s = *Instance()->state_;
  std::shared_ptr<platform::ThreadHandle> thread;
  bool waited = false;
  int limit = 0;
  {
    std::lock_guard<std::mutex> lock(s.deliveryMutex);
    thread = s.thread;
    waited = s.exitWaited;
    limit = s.exitWaitMs;
  }
  s.exitRequested = true;
  s.wake.Set();
  // A run that ends without the orderly exit (the 32-bit refusal) still lets what it
  // queued leave, within the same limit; an ended thread is reaped.
  if (thread && ((!waited && thread->WaitFor(limit)) || thread->Ended())) thread->Join();

  std::shared_ptr<ReportDelivery> released;  // destroyed after the lock is left
  std::lock_guard<std::mutex> lock(s.deliveryMutex);
  if (!s.thread || s.threadDone) released = std::move(s.delivery);
  else s.releaseWhenThreadEnds = true;  // the thread may still be sending
}

bool CSingleUserLog::ThreadRunning() const {
  std::lock_guard<std::mutex> lock(state_->deliveryMutex);
  return state_->thread && !state_->thread->Ended();
}

bool CSingleUserLog::HasDelivery() const { return state_->Delivery() != nullptr; }

std::string CSingleUserLog::CrossEndToken(const std::string& name) {
  std::string token;
  FuntionImpl::CrossEndToken(name, token);
  return token;
}

void CSingleUserLog::SetReportParams(int siteId, bool kitDownloader, int mainPid,
                                     const std::string& /*productVersion*/,
                                     const std::string& productName,
                                     const std::string& downloadUrl,
                                     const std::string& workFolder) {
  bool newToday = funnel::DailyCheck(funnel::RecordPath(workFolder));
  std::lock_guard<std::mutex> lock(state_->paramsMutex);
  state_->siteId = siteId;
  state_->kitDownloader = kitDownloader;
  state_->mainPid = mainPid;
  state_->productName = productName;
  state_->downloadUrl = downloadUrl;
  state_->workFolder = workFolder;
  state_->newToday = newToday;
}

void CSingleUserLog::SetMainWindow(const IUserLogWindow* window) {
  std::lock_guard<std::mutex> lock(state_->windowMutex);
  state_->window = window;
}

void CSingleUserLog::ForgetMainWindow(const IUserLogWindow* window) {
  std::lock_guard<std::mutex> lock(state_->windowMutex);
  if (state_->window == window) state_->window = nullptr;
}

std::string CSingleUserLog::Ga4QueryTail(const std::string& category, const std::string& action,
                                         const std::string& label) {
  return QueryTail(*state_, category, action, label);
}

std::string CSingleUserLog::QueryTail(State& s, const std::string& category,
                                      const std::string& action, const std::string& label) {
  ga4::Dimensions d;
  {
    std::lock_guard<std::mutex> lock(s.paramsMutex);
    d.trafficKind = FuntionImpl::TrafficKind(s.siteId);
    d.channel = FuntionImpl::ChannelName(s.siteId, s.downloadUrl);
    d.product = s.productName;
    d.kitDownloader = s.kitDownloader;
  }
  d.toolsVersion = s.toolsVersion;
  d.uiRegion = s.uiRegion;
  d.uiLanguage = s.uiLanguage;
  d.systemText = s.systemText;
  bool blockCut = false, tailCut = false;
  std::string block = ga4::DimensionBlock(d, blockCut);
  std::string tail = ga4::QueryTail(package::deployment::Get("Report", "Ga4MeasurementId"), s.toolsVersion,
                                    category, action, label, block, tailCut);
  if (blockCut || tailCut)
    LOG(INFO) << "ga4 hit cut to " << ga4::kMaxText << " bytes ("
              << (blockCut ? "dimensions" : "event") << "), " << category << "###" << action;
  return tail;
}

int CSingleUserLog::SendHit(State& s, const std::string& category, const std::string& action,
                            const std::string& label) {
  if (FuntionImpl::IsAutoRun()) return -99;
  std::shared_ptr<ReportDelivery> d = s.Delivery();
  if (!d) return -1;
  return d->SendGA4Event(QueryTail(s, category, action, label).c_str());
}

int CSingleUserLog::SendGa4Hit(const std::string& category, const std::string& action,
                               const std::string& label) {
  return SendHit(*state_, category, action, label);
}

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
    if (!s.Delivery()) return -1;
    int rc = 0;
    for (int attempt = 0; attempt < kWaitingAttempts; ++attempt) {
      rc = SendHit(s, cat, act, lab);
      if (rc == 0) return 0;
    }
    LOG(INFO) << "send ga4 fail, bWait = true, retry is max, retcode = " << rc << ", " << cat
              << "###" << act;
    return rc;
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
  {
    std::lock_guard<std::mutex> lock(s.windowMutex);
    if (const IUserLogWindow* w = s.window) {
      f.productVersion = w->ProductVersion();
      f.toolsLang = FuntionImpl::ReportLanguageCode(w->LanguageIndex());
      if (!w->CrossEndFailed()) f.crossEndId = s.crossEndToken;
    }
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
  if (bWait) {
    std::shared_ptr<ReportDelivery> d = s.Delivery();
    if (!d) return -1;
    int rc = 0;
    for (int attempt = 0; attempt < kWaitingAttempts; ++attempt) {
      rc = d->SoftDataReport(r.payload.c_str());
      if (rc == 0) return 0;
    }
    LOG(INFO) << "send funnel fail, bWait = true, retry is max, retcode = " << rc << ", "
              << e.category << "###" << e.action;
    return rc;
  }
  s.Enqueue(s.funnelMutex, s.funnel, std::move(r));
  return 0;
}

int CSingleUserLog::UserLogManagerThread(void* param) {
  State& s = *static_cast<State*>(param);

  // 1. The identity, at most three tries; the thread sends anyway when it fails.
  for (int attempt = 0; attempt < 3 && !s.abandon; ++attempt) {
    std::shared_ptr<ReportDelivery> d = s.Delivery();
    const char* guid = nullptr;
    const char* userId = nullptr;
    if (!d || d->InitUserIdentity(&guid, &userId) == 0) break;
  }

  // 2. Alternating turns until both queues are empty and the exit was asked for.
  while (!s.abandon) {
    if (!s.MayHoldRecords(s.ga4Mutex, s.ga4) && !s.MayHoldRecords(s.funnelMutex, s.funnel)) {
      if (s.exitRequested) break;
      s.wake.WaitFor(s.idleMs);
      continue;
    }
    UserLogRecord r;
    if (s.TakeFront(s.ga4Mutex, s.ga4, r)) {
      if (s.Delivery()) {
        int rc = SendHit(s, r.category, r.action, r.label);
        if (rc != 0) {
          s.PutBack(s.ga4Mutex, s.ga4, r);
          if (r.retries == kMaxRetries)
            LOG(INFO) << "send ga4 fail in ga4 queue, retry is max, retcode = " << rc << ", "
                      << r.category << "###" << r.action;
        }
      }
    }
    if (s.TakeFront(s.funnelMutex, s.funnel, r)) {
      if (std::shared_ptr<ReportDelivery> d = s.Delivery()) {
        int rc = d->SoftDataReport(r.payload.c_str());
        if (rc != 0) {
          s.PutBack(s.funnelMutex, s.funnel, r);
          if (r.retries == kMaxRetries)
            LOG(INFO) << "send funnel fail in funnel queue, retry is max, retcode = " << rc
                      << ", " << "###";
        }
      }
    }
  }

  // A shutdown that came while this thread could still send left the release to it.
  std::shared_ptr<ReportDelivery> released;
  {
    std::lock_guard<std::mutex> lock(s.deliveryMutex);
    s.threadDone = true;
    if (s.releaseWhenThreadEnds) released = std::move(s.delivery);
  }
  return 0;
}

bool CSingleUserLog::WaitThreadForExit() {
  LOG(INFO) << "CSingleUserLog WaitThreadForExit";
  State& s = *Instance()->state_;
  s.exitRequested = true;
  s.wake.Set();
  std::shared_ptr<platform::ThreadHandle> thread;
  int limit = 0;
  {
    std::lock_guard<std::mutex> lock(s.deliveryMutex);
    thread = s.thread;
    limit = s.exitWaitMs;
    s.exitWaited = true;
  }
  // An ended thread is reaped at once; one still sending is left to the process's end.
  if (thread && thread->WaitFor(limit)) thread->Join();
  return true;
}

std::vector<UserLogRecord> CSingleUserLog::Ga4Queue() const {
  return state_->Copy(state_->ga4Mutex, state_->ga4);
}

std::vector<UserLogRecord> CSingleUserLog::FunnelQueue() const {
  return state_->Copy(state_->funnelMutex, state_->funnel);
}

}  // namespace report
