// The supervised download: one downloader per call, watched from the caller's thread.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "download/CDownloadTaskManager.h"
#include "download/CDownloader.h"
#include "log/DiagnosticLog.h"
#include "download/DigestFollower.h"
#include "download/DownLoadImpl.h"
#include "download/EnumErrorCode.h"
#include "platform/FuntionImpl.h"
#include "platform/Network.h"
#include "platform/Sync.h"

namespace download {

namespace {

constexpr uint32_t kNoSpeedLimitMs = 60000;
constexpr int kDriverWaitMs = 180000;
// The passes only read figures the driver keeps (refreshed every 20 ms or so); a rest
// keeps the caller's thread, and the network check of every pass, from taking processor
// time the workers need. Twenty passes a second are plenty for the progress display.
constexpr int kPassPauseMs = 50;

std::atomic<uint32_t> g_noSpeedLimitMs{0};

uint32_t NoSpeedLimitMs() {
  uint32_t ms = g_noSpeedLimitMs.load();
  return ms ? ms : kNoSpeedLimitMs;
}

// Whether tick `a` comes after tick `b` (the 32-bit tick count wraps).
int32_t TickDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

bool FileSize(const std::string& path, int64_t& size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  size = static_cast<int64_t>(st.st_size);
  return true;
}

// After the driver ended: no segment got a byte (read from the segments themselves, not
// from the download's figures).
bool NothingWritten(CDownloader& d) {
  for (const std::unique_ptr<CTask>& base : d.taskManager().allTasks()) {
    auto* t = static_cast<CDownloadTask*>(base.get());
    if (t->DownloadedPos.load() != t->StartPos) return false;
  }
  return true;
}

// How many bytes from the file's start are on disk: the segments in file order, each
// complete one in full, up to the first one that is not (its own position).
int64_t WrittenPrefix(const std::vector<const CDownloadTask*>& segments) {
  int64_t prefix = 0;
  for (const CDownloadTask* t : segments) {
    if (t->StartPos != prefix) break;
    const int64_t pos = t->DownloadedPos.load();
    // DownloadedPos on EndPos means complete; the file's last segment ends at its size.
    if (pos != t->EndPos) return std::max(prefix, pos);
    prefix = t->ContentLength > 0 && t->EndPos >= t->ContentLength ? t->ContentLength : t->EndPos + 1;
  }
  return prefix;
}

// The digests of the file, computed while it downloads; null when the file is not open.
std::unique_ptr<DigestFollower> FollowDigests(CDownloader& d) {
  FILE* file = d.threadManager().m_pFile;
  if (!file) return nullptr;
  // The tasks stay in place until the downloader is reset, after the follower ended.
  std::vector<const CDownloadTask*> segments;
  for (const std::unique_ptr<CTask>& base : d.taskManager().allTasks())
    segments.push_back(static_cast<const CDownloadTask*>(base.get()));
  std::sort(segments.begin(), segments.end(),
            [](const CDownloadTask* a, const CDownloadTask* b) { return a->StartPos < b->StartPos; });
  return std::make_unique<DigestFollower>(fileno(file), d.taskManager().ContentLength,
                                          [segments] { return WrittenPrefix(segments); });
}

// Stops the driver, keeps its CDN report, and lets the downloader go. `wroteNothing`
// tells whether the download ended without a byte of its own on disk.
EnumErrorCode Finish(std::unique_ptr<CDownloader>& d, std::string& cdnReport, EnumErrorCode result, bool stop,
                     bool& wroteNothing, DigestFollower* digests = nullptr) {
  // The follower reads the tasks, which go with the downloader.
  if (digests) digests->Stop();
  if (stop) d->setState(DownloaderStop);
  wroteNothing = false;
  if (d->waitDriver(kDriverWaitMs)) {
    cdnReport = d->getCdnReport();
    wroteNothing = NothingWritten(*d);
  } else {
    LOG(INFO) << " downloader thread did not end in time";  // the reset waits for it
  }
  d->resetDownloader();
  d.reset();
  return result;
}

}  // namespace

int CDownLoadImpl::WorkerCount(long processors) {
  long n = processors * 8 / 5;
  return n < 4 ? 4 : static_cast<int>(n);
}

void CDownLoadImpl::OverrideNoSpeedLimit(uint32_t milliseconds) { g_noSpeedLimitMs = milliseconds; }

EnumErrorCode CDownLoadImpl::SuperDownloadFile(const std::string& remotePath, const std::string& localPath,
                                               std::string& cdnReport, const DownloadProgressFn& onProgress,
                                               DownloadEvents* events) {
  return Supervise(remotePath, localPath, cdnReport, onProgress, false, events);
}

EnumErrorCode CDownLoadImpl::SuperDownloadInstaller(const std::string& remotePath, const std::string& localPath,
                                                    std::string& cdnReport, const DownloadProgressFn& onProgress,
                                                    DownloadEvents* events) {
  return Supervise(remotePath, localPath, cdnReport, onProgress, true, events);
}

EnumErrorCode CDownLoadImpl::Supervise(const std::string& remotePath, const std::string& localPath,
                                       std::string& cdnReport, const DownloadProgressFn& onProgress,
                                       bool followDigests, DownloadEvents* events) {
  const std::string taskInfoPath = localPath + ".xml";
  const bool cdn = FuntionImpl::IsCdnUrl(remotePath);

  // A local file is kept only when it has the remote file's size; one of another size
  // is left from another version of the file and starts afresh. A probe that fails
  // tells nothing about the file: the progress stays for an attempt that gets an answer.
  int64_t localSize = 0;
  bool existed = FileSize(localPath, localSize);
  if (!existed) {
    // Progress recorded for a file that is gone would count its missing bytes as done.
    if (access(taskInfoPath.c_str(), F_OK) == 0) std::remove(taskInfoPath.c_str());
  } else {
    CDownloadTaskManager probe(remotePath, "", "", events);
    CURLcode code = CURLE_OK;
    std::string xcache;
    const int64_t remoteSize = probe.getContentLength(code, xcache);
    if (remoteSize > 0 && remoteSize != localSize) {
      std::remove(localPath.c_str());
      if (access(taskInfoPath.c_str(), F_OK) == 0) std::remove(taskInfoPath.c_str());
      existed = false;
    }
  }

  // A run that created the local file and wrote nothing into it leaves nothing behind
  // (an unreachable server must not leave an empty installer around).
  bool wroteNothing = false;
  auto end = [&](EnumErrorCode result) {
    if (!existed && wroteNothing) {
      std::remove(localPath.c_str());
      std::remove(taskInfoPath.c_str());
    }
    return result;
  };

  const int workers = WorkerCount(sysconf(_SC_NPROCESSORS_ONLN));
  auto d = std::make_unique<CDownloader>(remotePath, localPath, taskInfoPath, workers, events);
  d->setLongestSourceWait(NoSpeedLimitMs());
  const EnumErrorCode init = d->downloadInit(false, "Download");
  if (init != EnumErrorCode::Success) {
    Finish(d, cdnReport, init, true, wroteNothing);
    wroteNothing = true;  // nothing was handed out
    return end(init);
  }

  std::unique_ptr<DigestFollower> digests = followDigests ? FollowDigests(*d) : nullptr;
  DigestFollower* const follower = digests.get();
  d->setState(DownloaderRun);
  uint32_t lastTick = platform::TickCount();
  int64_t lastSize = 0;
  double highest = 0.0, lowest = 102400.0;
  const int64_t contentLength = d->taskManager().ContentLength;
  const int64_t tasks = d->taskManager().TasksCount;
  if (!platform::IsNetworkAlive()) {
    LOG(INFO) << "network is  no  alive";
    return end(Finish(d, cdnReport, EnumErrorCode::NetworkNotAlive, true, wroteNothing, follower));
  }

  for (;;) {
    const DownloadInfo info = d->downloadInfo();
    if (info.downloadedSize != lastSize) {
      const int32_t interval = TickDiff(info.tick, lastTick);
      if (interval > 0) {
        const double speed = (info.downloadedSize - lastSize) / 1048576.0 / (interval / 1000.0);
        if (speed > highest) highest = speed;
        if (speed < lowest) lowest = speed;
      }
      lastSize = info.downloadedSize;
      lastTick = info.tick;
    } else if (TickDiff(info.tick, lastTick) >= static_cast<int32_t>(NoSpeedLimitMs())) {
      LOG(INFO) << "too long no speed:";
      return end(Finish(d, cdnReport, EnumErrorCode::NoSpeedTooLong, true, wroteNothing, follower));
    }
    // Progress that cannot be recorded is lost on the next interruption, and whatever
    // keeps the saves from working (a full or read-only disk) will not go away by itself.
    if (d->taskManager().saveFailing()) {
      LOG(INFO) << " [Error]: the download's progress cannot be saved, download ended";
      return end(Finish(d, cdnReport, EnumErrorCode::OpenLocalFileFailed, true, wroteNothing, follower));
    }
    // As for a refused size probe: the next request would be refused the same way.
    if (d->proxyRefused() && info.downloadedSize < contentLength) {
      LOG(INFO) << " [Error]: the proxy refused the credentials during the download";
      return end(Finish(d, cdnReport, EnumErrorCode::ProxyRefused, true, wroteNothing, follower));
    }
    if (cdn && info.requestTimes > 3 * tasks) {
      LOG(INFO) << " ---cdn fail:" << info.requestTimes << " > 3 * " << tasks;
      return end(Finish(d, cdnReport, EnumErrorCode::CdnFailed, true, wroteNothing, follower));
    }
    // Until the driver has handed out work the figures are the initial ones; a download
    // that turns out complete reports (size, size) once at its end instead. The pass that
    // sees the end reports too, so a download quicker than one pass still shows its bytes.
    const bool stopped = d->state() == DownloaderStop;
    if (onProgress && d->transferStarted()) onProgress(info.downloadedSize, contentLength);
    if (stopped) break;
    if (!platform::IsNetworkAlive()) {
      LOG(INFO) << "network is  no  alive";
      return end(Finish(d, cdnReport, EnumErrorCode::NetworkNotAlive, true, wroteNothing, follower));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPassPauseMs));
  }

  const bool ended = d->waitDriver(kDriverWaitMs);
  if (ended) cdnReport = d->getCdnReport();
  else LOG(INFO) << " downloader thread did not end in time";
  const DownloadInfo final = d->downloadInfo();
  // Every write has ended with the driver: what is left of the digests is hashed now.
  if (digests && ended && final.downloadedSize >= contentLength) digests->Complete();
  else if (digests) digests->Stop();
  EnumErrorCode result = EnumErrorCode::Success;
  if (final.downloadedSize < contentLength) {
    result = EnumErrorCode::DownloadIncomplete;
    wroteNothing = ended && NothingWritten(*d);
  } else if (!d->transferStarted()) {
    if (onProgress) onProgress(contentLength, contentLength);
  } else {
    const double average = static_cast<int64_t>(d->getAverageSpeed() / 1048576.0 * 100) / 100.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.1fMB/s", average);
    LOG(INFO) << " Average speed: " << text;
    char low[32], high[32];
    std::snprintf(low, sizeof low, "%.1f MB/s", lowest);
    std::snprintf(high, sizeof high, "%.1f MB/s", highest);
    LOG(INFO) << " Download speed range " << low << " - " << high;
  }
  d->resetDownloader();
  d.reset();
  return end(result);
}

}  // namespace download
