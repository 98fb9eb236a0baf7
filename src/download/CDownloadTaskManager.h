// Segment tasks of one download, their three lists and the task-info file that lets an
// interrupted download continue where it stopped.
#pragma once
#include "download/EnumErrorCode.h"
#include <curl/curl.h>
#include <tinyxml2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "download/CTask.h"
#include "download/DownloadEvents.h"

namespace download {

// Segments are 4 MiB; the last one takes the rest of the file.
constexpr int64_t kSegmentSize = 4194304;

class CTaskManager {
 public:
  virtual ~CTaskManager() = default;

  // Takes the first pending task, marks it running and moves it to the assigned list;
  // null when nothing is pending.
  virtual CTask* getOnePendingTask() = 0;
  virtual int addPendingTask(CTask* task) = 0;
  virtual int addAssignedTask(CTask* task) = 0;

  // Adds a task to the all-task list (which owns it), then to the assigned list when
  // it is finished, else to the pending list.
  void addTask(std::unique_ptr<CTask> task);
  // Moves every assigned task that is neither finished nor running back to the end of
  // the pending list.
  void recycleTasks();
  // Destroys every task and empties the lists.
  void clearTasks();
  // Moves the pending tasks that workers took for themselves (running or finished) to
  // the end of the assigned list, in order.
  void settleClaimedTasks();

  const OwnedTasks& allTasks() const { return m_allTasks; }
  const std::list<CTask*>& assignedTasks() const { return m_assignedTasks; }
  const std::list<CTask*>& pendingTasks() const { return m_pendingTasks; }

  int32_t TasksCount = 0;

 protected:
  OwnedTasks m_allTasks;
  std::list<CTask*> m_assignedTasks;
  std::list<CTask*> m_pendingTasks;
};

class CDownloadTaskManager : public CTaskManager {
 public:
  // `events` (may be null: nobody listens) hears what the size probes found.
  CDownloadTaskManager(const std::string& remotePath, const std::string& localPath,
                       const std::string& taskInfoPath, DownloadEvents* events = nullptr);
  ~CDownloadTaskManager() override;
  CDownloadTaskManager(const CDownloadTaskManager&) = delete;
  CDownloadTaskManager& operator=(const CDownloadTaskManager&) = delete;

  CTask* getOnePendingTask() override;
  int addPendingTask(CTask* task) override;
  int addAssignedTask(CTask* task) override;

  // Probes the remote file's size (0 when not learnt: no answer, or a final status
  // other than 200 or 206); a CDN cache status in an answer goes to the events. `code` receives the last probe's libcurl result; `xcache`
  // the X-Cache value when a probe saw one. A redirect moves the manager's address on by
  // one hop per probe. A probe that learns the size also learns the file's validator
  // (probedETag, probedLastModified).
  int64_t getContentLength(CURLcode& code, std::string& xcache);
  // Probes the size (up to 5 times) and creates the segment tasks. Returns an
  // Success, GetContentLengthFailed (no size) or TooManyRedirects. The local file is not
  // touched: its owner sizes it once it is open (see generated()).
  EnumErrorCode generateDownloadTask(bool flag, const std::string& reportLabel);
  // Continues from the task-info file when the stored progress belongs to the remote
  // file of this run's address, else generates afresh. When no probe answers, the
  // stored progress is left alone (on disk too) and the probe's result is returned.
  EnumErrorCode loadDownloadTask(bool flag, const std::string& reportLabel);
  // Writes the task-info file; a crash during the save leaves the previous file. With
  // `data`, the downloaded bytes are synced first: progress is never recorded for bytes
  // that may not be on disk. 1 saved (or nothing to save), 0 failed (logged).
  int saveDownloadTask(FILE* data = nullptr);
  // Saves keep failing: the download cannot record its progress and should end.
  bool saveFailing() const { return m_saveFailures.load() >= kSaveFailuresToGiveUp; }
  int readDownloadTask();
  // Valid, OtherFile (its size or validator changed, or the address changed without
  // proof that the file is the same), Inconsistent segments, or SizeUnknown.
  StoredProgress checkDownloadTask();
  // The stored segments alone: Valid when they cover the file contiguously from 0, else
  // Inconsistent.
  StoredProgress checkSegments() const;
  bool isTaskFileExist() const;

  // The task-info document as saved (for the save itself and for tests).
  std::string taskInfoText() const;
  // Reads a task-info document from memory into the lists.
  void parseTaskInfo(const char* data, size_t size);

  // The tasks were generated afresh (not loaded): the local file must take the remote size.
  bool generated() const { return m_generated; }

  const std::string& remotePath() const { return m_remotePath; }
  const std::string& localPath() const { return m_localPath; }
  const std::string& taskInfoPath() const { return m_taskInfoPath; }

  int64_t ContentLength = 0;
  int64_t DownloadTime = 0;
  // The remote file's validator recorded with the progress (empty when unknown): a
  // strong ETag, and Last-Modified.
  std::string ETag;
  std::string LastModified;

  const std::string& probedETag() const { return m_probedETag; }
  const std::string& probedLastModified() const { return m_probedLastModified; }

  static constexpr int kSaveFailuresToGiveUp = 3;

 private:
  // Each segment's status and position, read in that order: a status never claims more
  // than the position read after it shows.
  struct Progress {
    int32_t status;
    int64_t downloaded;
  };
  std::vector<Progress> progressSnapshot() const;
  // `progress`: what to record for each segment (its live values when null).
  void printTaskInfo(tinyxml2::XMLPrinter& printer, const std::vector<Progress>* progress = nullptr) const;
  // Up to 5 probes, their outcomes told to the events when `reportLabel` is not empty
  // (and logged under it): Success with the size,
  // else GetContentLengthFailed or TooManyRedirects.
  EnumErrorCode probeSize(const std::string& reportLabel, int64_t& size, std::string& xcache);
  void createTasks(int64_t size, const std::string& xcache);
  // Whether the stored progress belongs to the remote file just probed: Valid or OtherFile.
  StoredProgress judgeStored(int64_t size) const;
  // Forgets the stored tasks and figures (the task-info file stays as it is).
  void dropStored();
  int saveFailed(const char* step, int error);

  std::string m_remotePath;
  std::string m_localPath;
  std::string m_taskInfoPath;
  std::string m_probedETag;
  std::string m_probedLastModified;
  bool m_proxyRefused = false;  // the last probe's proxy answered 407
  DownloadEvents* m_events = nullptr;
  // Saves that failed since the last one that worked; read by the supervisor's thread.
  std::atomic<int> m_saveFailures{0};
  bool m_generated = false;
};

}  // namespace download
