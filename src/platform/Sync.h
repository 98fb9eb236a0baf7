// Named locks, wake events and joinable thread handles: the synchronisation the
// download engine needs, on the standard library.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

// A lock that every user of the same name shares within this process. Opening a name
// that is still open elsewhere gives the same lock; the lock lives while any holder does.
class NamedMutex {
 public:
  explicit NamedMutex(std::string name) : name_(std::move(name)) {}
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::mutex m_;
};

using LockHandle = std::shared_ptr<NamedMutex>;

// Creates the lock of that name, or opens it when it already exists.
LockHandle OpenNamedMutex(const std::string& name);

// An auto-reset event: Set wakes one waiter (or the next one to wait) and clears itself.
class AutoResetEvent {
 public:
  void Set();
  void Wait();
  // False when the time ran out before the event was set.
  bool WaitFor(int milliseconds);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// A lock whose acquisition can give up after a time limit. Built on a condition
// variable rather than std::timed_mutex, whose timed wait the thread sanitizer of this
// toolchain cannot follow.
class TimedLock {
 public:
  // False when the lock was not obtained within the limit.
  bool TryLockFor(int milliseconds);
  void Unlock();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
};

// A started thread that can be waited for with a time limit.
class ThreadHandle {
 public:
  // Null when the thread could not be started; `error` then holds the errno value.
  static std::shared_ptr<ThreadHandle> Start(std::function<void()> body, int& error);
  ~ThreadHandle();
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;

  // True when the thread has ended (within the limit).
  bool WaitFor(int milliseconds);
  bool Ended();
  // Waits for the end without limit.
  void Join();

 private:
  ThreadHandle() = default;
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;
};

// The kernel's id of the calling thread.
long CurrentThreadId();

// A 32-bit millisecond tick count that wraps like the Windows one.
uint32_t TickCount();

}  // namespace platform
