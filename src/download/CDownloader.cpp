#include "download/CDownloader.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "log/DiagnosticLog.h"

namespace {
void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

CDownloader::CDownloader(const std::string& remotePath, const std::string& localPath,
                         const std::string& taskInfoPath, int threadCount)
    : m_remotePath(remotePath),
      m_localPath(localPath),
      m_taskInfoPath(taskInfoPath),
      m_threadCount(threadCount),
      m_taskManager(remotePath, localPath, taskInfoPath),
      m_threadManager(localPath) {
  m_info.tick = platform::TickCount();
  int error = 0;
  m_hDriver = platform::ThreadHandle::Start([this] { downloaderThread(); }, error);
  if (!m_hDriver) LOG(INFO) << " [Error]: " << "create downloader thread failed " << error;
}

CDownloader::~CDownloader() {
  // The driver works on this object: it must be gone first.
  if (m_hDriver && !m_hDriver->Ended()) m_state.store(DownloaderStop);
  if (m_hDriver) m_hDriver->Join();
  m_threadManager.resetPool();
}

int CDownloader::downloadInit(bool flag, const std::string& reportLabel) {
  int started = m_threadManager.createThreads(m_threadCount);
  if (started == -1) return OpenLocalFileFailed;
  if (started == 0) {
    LOG(INFO) << " [Error]: " << " createThreads is empty";
    return CreateThreadsFailed;
  }
  int result = m_taskManager.loadDownloadTask(flag, reportLabel);
  if (result == Success) {
    m_transferStarted.store(false);
    return Success;
  }
  LOG(INFO) << " [Error]: " << "error to loadDownloadTask";
  return result;
}

int CDownloader::saveProgress() {
  // The task-info file vouches for bytes in the download file: they must be on disk
  // before it says so, or a power loss leaves recorded progress with missing data.
  return m_taskManager.saveDownloadTask(m_threadManager.m_pFile);
}

int CDownloader::downloaderThread() {
  int saves = 0;
  for (;;) {
    int32_t state = m_state.load();
    if (state == DownloaderStop) {
      if (m_threadManager.m_busyThreads.empty()) break;
      m_threadManager.recycleThreads();
      m_taskManager.recycleTasks();
      updateDownloadInfo();
      // Running requests may take seconds to end; no need to spin a core meanwhile.
      PauseMs(1);
      continue;
    }
    if (state == DownloaderIdle) {
      PauseMs(1);
      continue;
    }
    if (state != DownloaderRun) continue;

    if (downloadInfo().percent / 10 > saves) {
      ++saves;
      saveProgress();
    }
    bool allAssignedFinished = true;
    for (CTask* t : m_taskManager.assignedTasks())
      if (t->TaskStatus.load() != TaskFinished) allAssignedFinished = false;
    if (m_taskManager.pendingTasks().empty() && allAssignedFinished &&
        m_threadManager.m_busyThreads.empty()) {
      m_state.store(DownloaderStop);
      PauseMs(100);
      LOG(INFO) << " Download will stop";
      continue;
    }
    m_transferStarted.store(true);
    m_threadManager.recycleThreads();
    m_taskManager.recycleTasks();
    updateDownloadInfo();
    while (!m_taskManager.pendingTasks().empty() && !m_threadManager.m_freeThreads.empty()) {
      CTask* t = m_taskManager.getOnePendingTask();
      m_threadManager.giveTaskToAThreadTodo(t);
    }
    PauseMs(1);
  }

  bool unfinished = false;
  for (CTask* t : m_taskManager.allTasks())
    if (t->TaskStatus.load() != TaskFinished) unfinished = true;
  if (unfinished) {
    LOG(INFO) << " Stopping Download," << "Mission Failed";
    saveProgress();
  }
  m_threadManager.stopThreads();
  updateDownloadInfo();
  LOG(INFO) << " Stopping Download," << "Update DownloadInfo";
  saveProgress();
  LOG(INFO) << " Download Stopped！";
  return 1;
}

int CDownloader::updateDownloadInfo() {
  const uint32_t tick = platform::TickCount();
  int64_t downloaded = 0;
  int32_t requests = 0;
  for (CTask* base : m_taskManager.allTasks()) {
    auto* t = static_cast<CDownloadTask*>(base);
    downloaded += t->DownloadedPos.load() - t->StartPos + 1;
    requests += t->RequestTimes.load();
  }
  std::lock_guard<std::mutex> lock(m_infoMutex);
  if (tick == m_info.tick) return 1;
  const uint32_t elapsed = tick - m_info.tick;
  m_taskManager.DownloadTime += elapsed;
  DownloadInfo info;
  info.tick = tick;
  info.downloadedSize = downloaded;
  info.downloadTime = m_taskManager.DownloadTime;
  const int64_t length = m_taskManager.ContentLength;
  info.percent = length > 0
                     ? static_cast<int64_t>(static_cast<double>(downloaded) / length * 10000) / 100.0
                     : 0;
  info.requestTimes = requests;
  m_info = info;
  return 1;
}

DownloadInfo CDownloader::downloadInfo() const {
  std::lock_guard<std::mutex> lock(m_infoMutex);
  return m_info;
}

int64_t CDownloader::getAverageSpeed() const {
  DownloadInfo info = downloadInfo();
  if (info.downloadTime == 0) return 0;
  return info.downloadedSize / info.downloadTime * 1000;
}

std::string CDownloader::getCdnReport() const {
  std::string join;
  const auto& assigned = m_taskManager.assignedTasks();
  for (CTask* base : assigned) {
    auto* t = static_cast<CDownloadTask*>(base);
    if (!t->CdnTrace.empty()) join += t->CdnTrace + ";";
  }
  if (join.empty()) return std::string();
  return "T(" + static_cast<CDownloadTask*>(assigned.back())->CdnProbe + ");C(" + join + ")";
}

bool CDownloader::waitDriver(int milliseconds) {
  return !m_hDriver || m_hDriver->WaitFor(milliseconds);
}

int CDownloader::resetDownloader() {
  // The tasks and workers are the driver's; it must have ended before they go. An owner
  // that gave up waiting still gets a safe reset: the driver is told to stop and awaited
  // (running requests end within their time limit).
  if (m_hDriver) {
    if (!m_hDriver->Ended()) m_state.store(DownloaderStop);
    m_hDriver->Join();
  }
  m_taskManager.clearTasks();
  m_threadManager.resetPool();
  m_state.store(DownloaderIdle);
  {
    std::lock_guard<std::mutex> lock(m_infoMutex);
    m_info.tick = platform::TickCount();
  }
  return 1;
}
