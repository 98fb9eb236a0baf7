/*
 * Runs a pool of worker threads, each looping on its wake event until its status says to work,
 * stop or exit. doTask stores the task and sets the status to working before setting the event, so
 * the woken loop runs run(), marks itself idle and then calls taskDone. The manager owns every
 * started worker, hands a task to the most recently freed one and parks it in the busy list.
 * recycleThreads returns workers that went idle to the free list. The status is atomic because the
 * manager thread reads it without a lock.
 */
#include "download/CThread.h"

#include <cerrno>

#include "log/DiagnosticLog.h"

namespace download {

CThread::CThread(platform::LockHandle lock) : m_lock(std::move(lock)) {}

CThread::~CThread() { shutdown(); }

int CThread::init() {
  int error = 0;
  m_hThread = platform::ThreadHandle::Start([this] { ThreadFunc(); }, error);
  if (!m_hThread) {
    LOG(INFO) << "  creat thread error code =  " << error;
    return 0;
  }
  return 1;
}

int CThread::doTask(CTask* task) {
  m_pTask = task;
  LOG(INFO) << "do task task id = " << task->TaskId.load() << "   task  sattus = "
            << task->TaskStatus.load() << "  thread status = " << m_threadStatus.load();
  m_threadStatus.store(ThreadWorking);
  m_event.Set();
  return 1;
}

int CThread::ThreadFunc() {
  // Every pass either runs a task or sleeps on the wake event: no polling.
  for (;;) {
    // m_exit is checked first, so shutdown ends the loop whatever the status.
    if (m_exit.load()) break;
    int32_t status = m_threadStatus.load();
    if (status == ThreadIdle) {
      long id = platform::CurrentThreadId();
      LOG(INFO) << "wait befor thread" << id;
      m_event.Wait();
      LOG(INFO) << "wait after thread" << id;
    } else if (status == ThreadStop) {
      break;
    } else if (status == ThreadWorking) {
      run();
      // Idle is stored before taskDone, so recycleThreads may free the worker while taskDone still
      // runs.
      m_threadStatus.store(ThreadIdle);
      taskDone();
    } else {
      m_event.Wait();  // not a status of ours: sleep until someone sets one
    }
  }
  threadEnds();
  return 1;
}

void CThread::shutdown() {
  // A worker whose thread never started has nothing to join.
  if (!m_hThread) return;
  m_exit.store(true);
  m_event.Set();
  m_hThread->Join();
}

CThreadManager::~CThreadManager() { resetThreads(); }

bool CThreadManager::adopt(std::unique_ptr<CThread> worker) {
  // A worker that fails to start is destroyed on return.
  if (!worker->init()) return false;
  m_freeThreads.push_back(worker.get());
  m_threadHandles.push_back(worker->handle());
  m_workers.push_back(std::move(worker));
  return true;
}

int CThreadManager::createThreads(int count) {
  for (int i = 0; i < count; ++i) adopt(std::make_unique<CThread>(m_lock));
  // Counts handles from earlier calls too: createThreads(3) twice gives 6 when all start.
  return static_cast<int>(m_threadHandles.size());
}

CThread* CThreadManager::getOneFreeThreads() {
  if (m_freeThreads.empty()) {
    LOG(INFO) << "is no free threads";
    return nullptr;
  }
  CThread* t = m_freeThreads.back();
  m_freeThreads.pop_back();
  return t;
}

int CThreadManager::giveTaskToAThreadTodo(CTask* task) {
  CThread* worker = getOneFreeThreads();
  if (!worker) {
    LOG(INFO) << "get free thread is null" << task->TaskId.load();
    return 0;
  }
  worker->doTask(task);
  m_busyThreads.push_back(worker);
  return 1;
}

void CThreadManager::recycleThreads() {
  for (auto it = m_busyThreads.begin(); it != m_busyThreads.end();) {
    if ((*it)->m_threadStatus.load() == ThreadIdle) {
      m_freeThreads.push_back(*it);
      it = m_busyThreads.erase(it);
    } else {
      ++it;
    }
  }
}

int CThreadManager::stopThreads() {
  // Busy workers get no stop status; each handle's wait can take up to 30 s, so n handles can take
  // n × 30 s.
  for (CThread* t : m_freeThreads) {
    t->m_threadStatus.store(ThreadStop);
    t->m_event.Set();
  }
  LOG(INFO) << "start wait threads eixt";
  for (auto& h : m_threadHandles)
    if (h) h->WaitFor(30000);
  LOG(INFO) << "end wait threads eixt";
  return 1;
}

void CThreadManager::resetThreads() {
  // The raw-pointer lists are emptied before the workers they point to are destroyed.
  m_freeThreads.clear();
  m_busyThreads.clear();
  m_threadHandles.clear();
  // Workers still running a request end after it (requests are time-limited).
  m_workers.clear();
}

}  // namespace download
