/*
 * Provides process-local synchronisation on std::mutex and condition variables. Named mutexes are
 * shared through a weak-pointer registry. The event and the timed lock each keep one flag under
 * their own mutex, and thread handles record when their body returns.
 */
#include "platform/Sync.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>

namespace platform {

LockHandle OpenNamedMutex(const std::string& name) {
  static std::mutex registryMutex;
  static std::map<std::string, std::weak_ptr<NamedMutex>> registry;
  std::lock_guard<std::mutex> lock(registryMutex);
  // The slot holds a weak_ptr, so the mutex dies with its last handle and the next open of that
  // name makes a new one. The map entry itself stays.
  auto& slot = registry[name];
  LockHandle existing = slot.lock();
  if (existing) return existing;
  auto created = std::make_shared<NamedMutex>(name);
  slot = created;
  return created;
}

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(m_);
    signalled_ = true;
  }
  // A Set with no waiter stays pending for the next Wait. Two Sets before a Wait release it only
  // once.
  cv_.notify_one();
}

void AutoResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool AutoResetEvent::WaitFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(m_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; }))
    return false;
  signalled_ = false;
  return true;
}

std::shared_ptr<ThreadHandle> ThreadHandle::Start(std::function<void()> body, int& error) {
  std::shared_ptr<ThreadHandle> handle(new ThreadHandle);
  ThreadHandle* raw = handle.get();
  try {
    // The thread captures the raw pointer, not the shared_ptr, so it never keeps its own handle
    // alive.
    handle->thread_ = std::thread([raw, body = std::move(body)] {
      body();
      std::lock_guard<std::mutex> lock(raw->m_);
      raw->ended_ = true;
      raw->cv_.notify_all();
    });
  } catch (const std::system_error& e) {
    // std::thread reports a failed start by throwing system_error.
    error = e.code().value();
    return nullptr;
  }
  error = 0;
  return handle;
}

ThreadHandle::~ThreadHandle() { Join(); }

bool ThreadHandle::WaitFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return ended_; });
}

bool ThreadHandle::Ended() {
  std::lock_guard<std::mutex> lock(m_);
  return ended_;
}

void ThreadHandle::Join() {
  if (!thread_.joinable()) return;
  // The last owner may let go of the handle on the thread itself.
  if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  else thread_.join();
}

long CurrentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

uint32_t TickCount() {
  using namespace std::chrono;
  // Truncation to 32 bits wraps every 2^32 ms, about 49.7 days. steady_clock's origin is
  // unspecified, so only differences between ticks are meaningful.
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool TimedLock::TryLockFor(int milliseconds) {
  std::unique_lock<std::mutex> lock(m_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !held_; }))
    return false;
  held_ = true;
  return true;
}

void TimedLock::Unlock() {
  {
    std::lock_guard<std::mutex> lock(m_);
    held_ = false;
  }
  cv_.notify_one();
}

}  // namespace platform
