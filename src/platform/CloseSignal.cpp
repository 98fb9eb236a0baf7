#include "platform/CloseSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The handler may only write to a pipe; the watcher thread reads it.
int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::thread g_thread;
std::function<void()> g_onClose;

void OnSignal(int) {
  int saved = errno;
  char c = 'c';
  if (g_pipe[1] >= 0) (void)!write(g_pipe[1], &c, 1);
  errno = saved;
}

void WatchLoop(int readFd) {
  // The signals themselves go to the other threads; this one only reads the pipe.
  sigset_t closeSignals;
  sigemptyset(&closeSignals);
  sigaddset(&closeSignals, SIGTERM);
  sigaddset(&closeSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &closeSignals, nullptr);
  for (;;) {
    char buf[16];
    ssize_t n = read(readFd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the write end was closed: stop
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 'q') return;
      if (g_onClose) g_onClose();
    }
  }
}

}  // namespace

bool WatchCloseSignals(std::function<void()> onClose) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_pipe[0] >= 0) return false;
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  // A full pipe must never block the handler; a dropped byte only merges two closes.
  fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  g_onClose = std::move(onClose);
  g_thread = std::thread(WatchLoop, g_pipe[0]);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  return true;
}

void StopWatchingCloseSignals() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_pipe[0] < 0) return;
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  char q = 'q';
  // The pipe may be full of unread closes; then the blocking write waits for the
  // reader, which is draining it.
  int flags = fcntl(g_pipe[1], F_GETFL);
  fcntl(g_pipe[1], F_SETFL, flags & ~O_NONBLOCK);
  (void)!write(g_pipe[1], &q, 1);
  if (g_thread.joinable()) g_thread.join();
  close(g_pipe[1]);
  close(g_pipe[0]);
  g_pipe[0] = g_pipe[1] = -1;
  g_onClose = nullptr;
}

}  // namespace platform
