// Segment tasks of one download, their three lists and the task-info file that lets an
// interrupted download continue where it stopped.
#pragma once
#include <curl/curl.h>
#include <tinyxml2.h>

#include <cstdint>
#include <list>
#include <string>

#include "download/CTask.h"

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
  void addTask(CTask* task);
  // Moves every assigned task that is neither finished nor running back to the end of
  // the pending list.
  void recycleTasks();
  // Destroys every task and empties the lists.
  void clearTasks();
  // Moves the pending tasks that workers took for themselves (running or finished) to
  // the end of the assigned list, in order.
  void settleClaimedTasks();

  const std::list<CTask*>& allTasks() const { return m_allTasks; }
  const std::list<CTask*>& assignedTasks() const { return m_assignedTasks; }
  const std::list<CTask*>& pendingTasks() const { return m_pendingTasks; }

  int32_t TasksCount = 0;

 protected:
  std::list<CTask*> m_allTasks;
  std::list<CTask*> m_assignedTasks;
  std::list<CTask*> m_pendingTasks;
};

class CDownloadTaskManager : public CTaskManager {
 public:
  CDownloadTaskManager(const std::string& remotePath, const std::string& localPath,
                       const std::string& taskInfoPath);
  ~CDownloadTaskManager() override;
  CDownloadTaskManager(const CDownloadTaskManager&) = delete;
  CDownloadTaskManager& operator=(const CDownloadTaskManager&) = delete;

  CTask* getOnePendingTask() override;
  int addPendingTask(CTask* task) override;
  int addAssignedTask(CTask* task) override;

  // Probes the remote file's size (0 when not learnt). `code` receives the last probe's
  // libcurl result; `xcache` the X-Cache value when a probe saw one. A redirect moves
  // the manager's address on by one hop per probe.
  int64_t getContentLength(CURLcode& code, std::string& xcache);
  // Probes the size (up to 5 times) and creates the segment tasks. Returns an
  // EnumErrorCode: 1, 6 (no size) or 13 (too many redirects).
  int generateDownloadTask(bool flag, const std::string& reportLabel);
  // Continues from the task-info file when it is valid, else generates afresh.
  int loadDownloadTask(bool flag, const std::string& reportLabel);
  // Writes the task-info file; a crash during the save leaves the previous file.
  int saveDownloadTask();
  int readDownloadTask();
  // 1 valid, 2 the remote size changed, 3 the stored segments are inconsistent.
  int checkDownloadTask();
  // The stored segments alone: 1 when they cover the file contiguously from 0, else 3.
  int checkSegments() const;
  bool isTaskFileExist() const;

  // The task-info document as saved (for the save itself and for tests).
  std::string taskInfoText() const;
  // Reads a task-info document from memory into the lists.
  void parseTaskInfo(const char* data, size_t size);

  const std::string& remotePath() const { return m_remotePath; }
  const std::string& localPath() const { return m_localPath; }
  const std::string& taskInfoPath() const { return m_taskInfoPath; }

  int64_t ContentLength = 0;
  int64_t DownloadTime = 0;

 private:
  void printTaskInfo(tinyxml2::XMLPrinter& printer) const;

  std::string m_remotePath;
  std::string m_localPath;
  std::string m_taskInfoPath;
};
