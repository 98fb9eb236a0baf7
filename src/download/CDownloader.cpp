#include "download/CDownloader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "log/DiagnosticLog.h"

namespace download {

namespace {

// While workers run, the progress figures (and their tick, which the supervisor's time
// rules read) are refreshed at least this often.
constexpr int kProgressMs = 20;

// What starting one more stream costs, in bytes: what one stream brings (measured over
// the last half second or more) in the time a request takes to its first byte; -1 while
// not known. A split that gives the new worker less than that ends later than leaving
// the bytes to the stream already heading there.
class SplitCost {
 public:
  int64_t update(const DownloadInfo& info, size_t streams, uint32_t firstByteMs) {
    const int32_t elapsed = static_cast<int32_t>(info.tick - m_tick);
    if (m_tick == 0 || elapsed < 0) {
      m_tick = info.tick;
      m_bytes = info.downloadedSize;
    } else if (elapsed >= 500) {
      if (streams > 0) {
        const double perMs =
            static_cast<double>(info.downloadedSize - m_bytes) / elapsed / static_cast<double>(streams);
        m_perMs = m_perMs == 0 ? perMs : (m_perMs + perMs) / 2;
      }
      m_tick = info.tick;
      m_bytes = info.downloadedSize;
    }
    // Unknown until a stream has been measured and an answer has come.
    if (m_perMs <= 0 || firstByteMs == 0) return -1;
    return static_cast<int64_t>(m_perMs * firstByteMs);
  }

 private:
  uint32_t m_tick = 0;
  int64_t m_bytes = 0;
  double m_perMs = 0;  // bytes per millisecond of one stream
};

}  // namespace

CDownloader::CDownloader(const std::string& remotePath, const std::string& localPath,
                         const std::string& taskInfoPath, int threadCount, DownloadEvents* events)
    : m_remotePath(remotePath),
      m_localPath(localPath),
      m_taskInfoPath(taskInfoPath),
      m_threadCount(threadCount),
      m_taskManager(remotePath, localPath, taskInfoPath, events),
      m_threadManager(localPath) {
  m_threadManager.m_board = &m_board;
  m_threadManager.m_events = events;
  m_threadManager.m_reserve = &m_reserve;
  m_info.tick = platform::TickCount();
  int error = 0;
  m_hDriver = platform::ThreadHandle::Start([this] { downloaderThread(); }, error);
  if (!m_hDriver) LOG(INFO) << " [Error]: " << "create downloader thread failed " << error;
}

CDownloader::~CDownloader() {
  // The driver works on this object: it must be gone first.
  if (m_hDriver && !m_hDriver->Ended()) setState(DownloaderStop);
  if (m_hDriver) m_hDriver->Join();
  m_threadManager.resetPool();
}

EnumErrorCode CDownloader::downloadInit(bool flag, const std::string& reportLabel) {
  // A file that cannot be written ends the download before the server is asked anything.
  const bool existed = access(m_localPath.c_str(), F_OK) == 0;
  if (!m_threadManager.openFile()) return EnumErrorCode::OpenLocalFileFailed;
  // The workers' connections are opened while the size is probed, so that their first
  // requests do not wait for a handshake after it.
  m_reserve.open(m_remotePath, m_threadCount);
  EnumErrorCode result = m_taskManager.loadDownloadTask(flag, reportLabel);
  if (result != EnumErrorCode::Success) {
    LOG(INFO) << " [Error]: " << "error to loadDownloadTask";
    m_reserve.clear();
    // A server that cannot be reached must not leave an empty local file.
    m_threadManager.resetPool();
    if (!existed) std::remove(m_localPath.c_str());
    return result;
  }
  result = startWorkers();
  if (result != EnumErrorCode::Success) {
    // Nothing was handed out: the driver's closing save must leave any stored progress
    // as it is.
    m_taskManager.clearTasks();
    m_reserve.clear();
    return result;
  }
  m_transferStarted.store(false);
  return EnumErrorCode::Success;
}

EnumErrorCode CDownloader::startWorkers() {
  const int started = m_threadManager.createThreads(m_threadCount);
  if (started == -1) return EnumErrorCode::OpenLocalFileFailed;
  if (started == 0) {
    LOG(INFO) << " [Error]: " << " createThreads is empty";
    return EnumErrorCode::CreateThreadsFailed;
  }
  // Fresh tasks: the file takes the remote size at once. Segments land at their offsets
  // in any order, so a file that grew only as far as its furthest byte would look stale
  // to the next attempt and be thrown away with its task-info file; at full size it is
  // resumed.
  if (m_taskManager.generated() &&
      ftruncate(fileno(m_threadManager.m_pFile), static_cast<off_t>(m_taskManager.ContentLength)) != 0)
    LOG(INFO) << " size local file error code = " << errno;
  return EnumErrorCode::Success;
}

int CDownloader::saveProgress() {
  // The task-info file vouches for bytes in the download file: they must be on disk
  // before it says so, or a power loss leaves recorded progress with missing data.
  return m_taskManager.saveDownloadTask(m_threadManager.m_pFile);
}

int CDownloader::downloaderThread() {
  int saves = 0;
  bool boardUp = false;
  SplitCost splitCost;
  for (;;) {
    // Events after this count wake the wait at the end of the pass.
    const uint64_t seen = m_board.events();
    int32_t state = m_state.load();
    if (state == DownloaderStop) {
      if (m_threadManager.m_busyThreads.empty()) break;
      // Streams may run for minutes: running requests end now, their bytes kept.
      if (!m_board.stopAsked.exchange(true)) m_board.notify();
      m_threadManager.recycleThreads();
      m_taskManager.settleClaimedTasks();
      m_taskManager.recycleTasks();
      updateDownloadInfo();
      m_board.waitEvents(seen, kProgressMs);
      continue;
    }
    if (state != DownloaderRun) {
      m_board.waitEvents(seen, -1);  // idle until the owner sets a state
      continue;
    }
    if (!boardUp) {
      m_board.attach(m_taskManager.allTasks());
      boardUp = true;
    }

    // Workers gone idle since the last pass count as free before the end is judged: the
    // last one's wake-up must not find it still listed busy and sleep a pass away.
    m_threadManager.recycleThreads();
    m_taskManager.settleClaimedTasks();
    bool allAssignedFinished = true;
    for (CTask* t : m_taskManager.assignedTasks())
      if (t->TaskStatus.load() != TaskFinished) allAssignedFinished = false;
    if (m_taskManager.pendingTasks().empty() && allAssignedFinished &&
        m_threadManager.m_busyThreads.empty()) {
      // Every worker is idle and every segment finished: nothing is left to settle, so
      // the stop follows at once (and saves the progress once, as it ends).
      m_state.store(DownloaderStop);
      LOG(INFO) << " Download will stop";
      continue;
    }
    // A save syncs the bytes written since the last one; the save at 100 % would be
    // followed at once by the stop's own, so the end waits for one sync, not two.
    const DownloadInfo info = downloadInfo();
    if (info.percent / 10 > saves && info.percent < 100) {
      ++saves;
      saveProgress();
    }
    m_transferStarted.store(true);
    m_threadManager.recycleThreads();
    m_taskManager.recycleTasks();
    updateDownloadInfo();
    const int64_t cost =
        splitCost.update(downloadInfo(), m_threadManager.m_busyThreads.size(), m_board.firstByteMs());
    int waitMs = kProgressMs;
    // A free worker starts where the board says; a segment taken by a stream meanwhile
    // makes the board choose again. Every start is taken before any worker is woken, so
    // that each asks only for the bytes up to the next one: an answer that ends where
    // it was asked to keeps its connection for the worker's next request.
    std::vector<CDownloadTask*> starts;
    // After the proxy's refusal no request is started; the owner ends the download.
    const size_t free = m_board.proxyRefused.load() ? 0 : m_threadManager.m_freeThreads.size();
    for (size_t tries = 0; starts.size() < free && tries < 64; ++tries) {
      int pauseMs = -1;
      const uint32_t now = platform::TickCount();
      const bool busy = !m_threadManager.m_busyThreads.empty() || !starts.empty();
      CDownloadTask* t = m_board.chooseStart(now, busy, pauseMs, cost);
      if (pauseMs >= 0 && pauseMs < waitMs) waitMs = pauseMs;
      if (!t) break;
      if (SegmentBoard::claimForRequest(t, now)) starts.push_back(t);
    }
    if (!starts.empty()) m_taskManager.settleClaimedTasks();
    for (CDownloadTask* t : starts) m_threadManager.giveTaskToAThreadTodo(t);
    // Until a worker finishes, fails or lets go of a segment, or the state changes; the
    // progress figures are refreshed meanwhile, and a paused segment is started on time.
    m_board.waitEvents(seen, waitMs);
  }

  bool unfinished = false;
  for (const std::unique_ptr<CTask>& t : m_taskManager.allTasks())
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
  for (const std::unique_ptr<CTask>& base : m_taskManager.allTasks()) {
    auto* t = static_cast<CDownloadTask*>(base.get());
    downloaded += t->DownloadedPos.load() - t->StartPos + 1;
    requests += t->RequestTimes.load();
  }
  std::lock_guard<std::mutex> lock(m_infoMutex);
  // The bytes are taken on every call, also a second one within the same millisecond: the
  // stop's own update may follow the last pass's that closely, and the result is judged
  // by its figures. Only the time waits for the tick to move.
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
  // (running requests are ended).
  if (m_hDriver) {
    if (!m_hDriver->Ended()) setState(DownloaderStop);
    m_hDriver->Join();
  }
  // The workers go first: one that outlived the pool's wait may still touch its segment.
  m_threadManager.resetPool();
  m_reserve.clear();
  m_board.detach();
  m_taskManager.clearTasks();
  m_state.store(DownloaderIdle);
  {
    std::lock_guard<std::mutex> lock(m_infoMutex);
    m_info.tick = platform::TickCount();
  }
  return 1;
}

}  // namespace download
