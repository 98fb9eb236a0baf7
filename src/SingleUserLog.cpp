/*
 * Keeps GA4 events in memory behind one shared object. Each short-form AddUserLog call copies its
 * three texts into a record and appends it to a deque under that queue's mutex, and Ga4Queue
 * returns a copy taken under the same mutex. SetReportParams, AddUserLog_funnel and
 * WaitThreadForExit return constants without touching either queue.
 */
#include "SingleUserLog.h"

#include <deque>
#include <mutex>

// Each queue has its own mutex, so GA4 and funnel callers never wait on each other; mutable lets
// the const accessors lock.
struct CSingleUserLog::State {
  mutable std::mutex ga4Mutex, funnelMutex;
  std::deque<UserLogRecord> ga4, funnel;
};

CSingleUserLog::CSingleUserLog() : state_(new State) {}

CSingleUserLog* CSingleUserLog::Instance() {
  // Built on the first call under C++ function-local static rules (thread-safe) and never deleted,
  // so the pointer stays valid until the process ends.
  static CSingleUserLog* instance = new CSingleUserLog;
  return instance;
}

void CSingleUserLog::SetReportParams(int, bool, int, const std::string&, const std::string&,
                                     const std::string&, const std::string&) {}

int CSingleUserLog::AddUserLog(const char* category, const char* action, const char* label, bool) {
  std::lock_guard<std::mutex> lock(state_->ga4Mutex);
  UserLogRecord r;
  // A null text becomes an empty string, since building std::string from a null pointer is
  // undefined.
  r.category = category ? category : "";
  r.action = action ? action : "";
  r.label = label ? label : "";
  state_->ga4.push_back(r);
  return 0;
}

// Reorders the arguments into the short form's order (category, action, label, bWait); the
// integers and the fifth argument are dropped.
int CSingleUserLog::AddUserLog(int, const char* action, bool bWait, int, const char*,
                               const char* label, const char* category) {
  return AddUserLog(category, action, label, bWait);
}

int CSingleUserLog::AddUserLog_funnel(const char*, const char*, int32_t, const char*, const char*,
                                      const char*, bool, bool) {
  return 0;
}

bool CSingleUserLog::WaitThreadForExit() { return true; }

std::vector<UserLogRecord> CSingleUserLog::Ga4Queue() const {
  std::lock_guard<std::mutex> lock(state_->ga4Mutex);
  // Returns a copy, so the caller can read it while other threads keep appending.
  return {state_->ga4.begin(), state_->ga4.end()};
}

std::vector<UserLogRecord> CSingleUserLog::FunnelQueue() const {
  std::lock_guard<std::mutex> lock(state_->funnelMutex);
  return {state_->funnel.begin(), state_->funnel.end()};
}
