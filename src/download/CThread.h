// Worker threads that sleep on a wake event until they are given a task, and the pool
// that hands tasks to free workers.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "download/CTask.h"
#include "platform/Sync.h"

namespace download {

enum ThreadStatusValue : int32_t {
  ThreadStop = 0,
  ThreadWorking = 1,
  ThreadIdle = 2,
};

class CThread {
 public:
  explicit CThread(platform::LockHandle lock);
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the worker's thread; 1, or 0 when it could not be started.
  int init();
  // Hands the worker a task and wakes it. Returns 1.
  int doTask(CTask* task);
  // The thread's loop. Returns 1 when the worker stops.
  int ThreadFunc();
  // The task body; the base does nothing.
  virtual int run() { return 1; }
  // After the body, once the worker is idle again (on the worker's thread).
  virtual void taskDone() {}
  // Last thing the worker's thread does.
  virtual void threadEnds() {}

  // Ends the thread for good (used when the pool is torn down) and waits for it.
  void shutdown();

  const std::shared_ptr<platform::ThreadHandle>& handle() const { return m_hThread; }

  std::atomic<int32_t> m_threadStatus{ThreadIdle};
  CTask* m_pTask = nullptr;
  platform::LockHandle m_lock;
  platform::AutoResetEvent m_event;

 protected:
  std::shared_ptr<platform::ThreadHandle> m_hThread;
  std::atomic<bool> m_exit{false};
};

class CThreadManager {
 public:
  explicit CThreadManager(platform::LockHandle lock = nullptr) : m_lock(std::move(lock)) {}
  virtual ~CThreadManager();
  CThreadManager(const CThreadManager&) = delete;
  CThreadManager& operator=(const CThreadManager&) = delete;

  // Starts `count` workers; returns the number started.
  virtual int createThreads(int count);
  // Takes the last free worker; null when none is free.
  CThread* getOneFreeThreads();
  // 1 when a free worker took the task, else 0.
  int giveTaskToAThreadTodo(CTask* task);
  // Moves every busy worker that went idle back to the free list.
  void recycleThreads();
  // Stops the free workers and waits for every worker's thread (30 s each at most).
  int stopThreads();
  // Ends every worker, destroys them and empties the lists.
  void resetThreads();

  std::vector<CThread*> m_freeThreads;
  std::vector<CThread*> m_busyThreads;
  std::vector<std::shared_ptr<platform::ThreadHandle>> m_threadHandles;

 protected:
  // Starts the worker; on success keeps it in the pool.
  bool adopt(std::unique_ptr<CThread> worker);

  platform::LockHandle m_lock;
  std::vector<std::unique_ptr<CThread>> m_workers;  // owns every worker started
};

}  // namespace download
