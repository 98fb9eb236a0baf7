// One segmented download of one remote file into one local file: the driver thread
// starts free workers on the segments (streams take the segments ahead of them
// themselves), requeues failed ones, keeps the progress figures and saves the task-info
// file as the download advances.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "download/CDownloadTaskManager.h"
#include "download/CDownloadThread.h"
#include "download/EnumErrorCode.h"
#include "download/SegmentBoard.h"
#include "net/SocketReserve.h"
#include "platform/Sync.h"

namespace download {

enum DownloaderState : int32_t {
  DownloaderStop = 0,
  DownloaderRun = 1,
  DownloaderIdle = 2,
};

struct DownloadInfo {
  uint32_t tick = 0;           // tick count of the last update
  int64_t downloadedSize = 0;  // sum over the tasks of DownloadedPos - StartPos + 1
  double percent = 0;          // downloadedSize / ContentLength * 100, two decimals
  int64_t downloadTime = 0;    // milliseconds spent downloading
  int32_t requestTimes = 0;    // failed requests over all tasks
};

class CDownloader {
 public:
  // `events` (may be null) hears what the size probes and the file's opening found.
  CDownloader(const std::string& remotePath, const std::string& localPath,
              const std::string& taskInfoPath, int threadCount, DownloadEvents* events = nullptr);
  ~CDownloader();
  CDownloader(const CDownloader&) = delete;
  CDownloader& operator=(const CDownloader&) = delete;

  // Opens (or creates) the local file, builds or loads the tasks, then starts the
  // workers. A file it created is removed again when the tasks cannot be had.
  EnumErrorCode downloadInit(bool flag, const std::string& reportLabel);
  // The driver thread's loop. Returns 1.
  int downloaderThread();
  // Flushes the downloaded bytes to disk, then saves the task-info file.
  int saveProgress();
  int updateDownloadInfo();
  int64_t getAverageSpeed() const;
  std::string getCdnReport() const;
  // After the driver ended: drops the tasks, the file and the workers; state idle.
  int resetDownloader();

  void setState(int32_t state) {
    m_state.store(state);
    m_board.notify();  // the driver sleeps until something changes
  }
  int32_t state() const { return m_state.load(); }
  // A copy of the progress figures, taken whole.
  DownloadInfo downloadInfo() const;
  // Waits for the driver thread; true when it ended within the limit.
  bool waitDriver(int milliseconds);
  bool transferStarted() const { return m_transferStarted.load(); }
  // A segment's request was refused by the proxy, credentials and all.
  bool proxyRefused() const { return m_board.proxyRefused.load(); }
  // The owner's limit for a download without progress: a busy server's Retry-After longer
  // than that is logged as beyond it (the owner ends the download its usual way).
  void setLongestSourceWait(uint32_t milliseconds) { m_board.longestWaitMs.store(milliseconds); }

  CDownloadTaskManager& taskManager() { return m_taskManager; }
  CDownloadThreadManager& threadManager() { return m_threadManager; }

 private:
  // Sizes the local file for fresh tasks and starts the workers.
  EnumErrorCode startWorkers();

  std::string m_remotePath, m_localPath, m_taskInfoPath;
  int m_threadCount;
  std::atomic<int32_t> m_state{DownloaderIdle};
  std::atomic<bool> m_transferStarted{false};
  // The owner reads the figures while the driver writes them; each copy is whole.
  mutable std::mutex m_infoMutex;
  DownloadInfo m_info;
  // Outlives the task manager and the pool: the workers and the driver use it to the end.
  SegmentBoard m_board;
  // The workers' first connections, opened while the size is probed; likewise outlives
  // the pool.
  net::SocketReserve m_reserve;
  CDownloadTaskManager m_taskManager;
  CDownloadThreadManager m_threadManager;
  std::shared_ptr<platform::ThreadHandle> m_hDriver;
};

}  // namespace download
