#include "platform/CloseSignal.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::mutex g_mutex;
std::thread g_thread;
std::function<void()> g_onClose;
std::atomic<bool> g_stopping{false};
bool g_watching = false;

sigset_t CloseSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The signals stay blocked in every thread and are taken here with sigwait, so no
// handler ever interrupts a thread in the middle of a wait or a lock.
void WatchLoop() {
  const sigset_t set = CloseSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (g_stopping) return;
    if (g_onClose) g_onClose();
  }
}

}  // namespace

bool WatchCloseSignals(std::function<void()> onClose) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_watching) return false;
  // Blocked in the calling thread before any other starts: every thread made from
  // here on inherits the mask, so the signals reach only the watcher.
  const sigset_t set = CloseSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_onClose = std::move(onClose);
  g_stopping = false;
  g_thread = std::thread(WatchLoop);
  g_watching = true;
  return true;
}

void StopWatchingCloseSignals() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_watching) return;
  g_stopping = true;
  pthread_kill(g_thread.native_handle(), SIGHUP);
  if (g_thread.joinable()) g_thread.join();
  g_onClose = nullptr;
  g_watching = false;
  // Default handling again; a close that arrives from now on ends the process.
  const sigset_t set = CloseSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace platform
