// The unit of work a worker thread runs, and the segment task of a download.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace download {

enum TaskStatusValue : int32_t {
  TaskWaiting = 0,
  TaskFinished = 1,
  TaskFailed = 2,
  TaskRunning = 3,
};

class CTask {
 public:
  virtual ~CTask() = default;

  // The worker and the driver thread both touch these.
  std::atomic<int32_t> TaskStatus{TaskWaiting};
  std::atomic<int32_t> TaskId{0};
};

// The tasks of one download, each owned by the list.
using OwnedTasks = std::list<std::unique_ptr<CTask>>;

// One segment of a download: the bytes StartPos..EndPos of the remote file.
class CDownloadTask : public CTask {
 public:
  std::string RemotePath;
  std::string LocalPath;
  std::string CdnProbe;  // the probe's X-Cache value when the tasks were generated
  std::string CdnTrace;  // CDN edge and cache status seen by the segment's own requests

  int64_t StartPos = 0;
  // Last byte, inclusive; the file's last segment ends at the file's size.
  int64_t EndPos = 0;
  // Where the next received byte goes. Written by the worker under the download's
  // write lock, read without it for progress and saving, hence atomic.
  std::atomic<int64_t> DownloadedPos{0};
  int64_t ContentLength = 0;  // size of the whole remote file
  // Requests that ended without completing the segment; the driver sums them.
  std::atomic<int32_t> RequestTimes{0};

  // Not stored in the task-info file: the pause before the segment's next request after
  // failed ones. Written by the worker holding the segment before it lets go of it.
  int32_t FailuresInRow = 0;            // failed requests since one last delivered bytes
  std::atomic<uint32_t> RetryTick{0};   // tick from which a new request may start
  std::atomic<bool> RetryPaused{false}; // RetryTick applies
};

}  // namespace download
