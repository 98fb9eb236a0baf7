/*
 * Runs worker threads that each fetch one byte range of a download into a shared file, and a
 * manager that opens that file and creates the workers. Each worker owns a curl easy handle. Its
 * run() asks the curl tool for the range from the task's DownloadedPos to EndPos, then marks the
 * task finished or failed from the result and from where the position ended. All workers of one
 * manager share one FILE and one named mutex, and that mutex guards position updates. resetPool
 * closes the shared file only after resetThreads.
 */
#include "CDownloadThread.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "DiagnosticLog.h"
#include "SingleUserLog.h"
#include "platform/FileHolders.h"

CDownloadThread::CDownloadThread(platform::LockHandle lock, FILE* file)
    : CThread(std::move(lock)), m_pFile(file) {
  m_tool.m_pCurl = curl_easy_init();
  if (!m_tool.m_pCurl) LOG(INFO) << "  m_pCurl init error !!!";
}

CDownloadThread::~CDownloadThread() {
  // The thread runs this object's body; it must end before the object goes.
  shutdown();
  if (m_tool.m_pCurl) curl_easy_cleanup(m_tool.m_pCurl);
}

CDownloadTask* CDownloadThread::task() const { return static_cast<CDownloadTask*>(m_pTask); }

int CDownloadThread::run() {
  CDownloadTask* t = task();
  // A segment whose position already equals EndPos needs no request.
  if (t->DownloadedPos.load() == t->EndPos) {
    t->TaskStatus.store(TaskFinished);
    return 1;
  }
  CURLcode res =
      m_tool.httpDownloadContent(t->RemotePath.c_str(), t->DownloadedPos.load(), t->EndPos, this);
  if (m_answer.lastByteMissing && t->DownloadedPos.load() == t->EndPos) {
    // The answer stopped one byte short of the segment's end: step back so that the
    // next request fetches the last byte instead of taking the segment as complete.
    std::lock_guard<platform::NamedMutex> lock(*m_lock);
    t->DownloadedPos.store(t->EndPos - 1);
  }
  // A transfer that returned CURLE_OK but left the segment short still counts as a failure, and
  // RequestTimes counts each failed attempt.
  if (res != CURLE_OK || t->DownloadedPos.load() != t->EndPos) {
    t->RequestTimes.fetch_add(1);
    t->TaskStatus.store(TaskFailed);
  } else {
    t->TaskStatus.store(TaskFinished);
  }
  return 1;
}

namespace {

// Opens the file for reading and writing without truncating an existing one. An existing file is
// opened "rb+" so bytes already written stay; a missing one is created with "wb+". error receives
// errno from the second open, or 0 on success.
FILE* OpenShared(const std::string& path, int& error) {
  FILE* probe = fopen(path.c_str(), "rb");
  const char* mode = "wb+";
  if (probe) {
    fclose(probe);
    mode = "rb+";
  }
  errno = 0;
  FILE* f = fopen(path.c_str(), mode);
  error = f ? 0 : errno;
  return f;
}

}  // namespace

CDownloadThreadManager::CDownloadThreadManager(const std::string& localPath)
    : CThreadManager(platform::OpenNamedMutex("mutex_for_downloadthread")),
      m_localPath(localPath) {}

CDownloadThreadManager::~CDownloadThreadManager() { resetPool(); }

int CDownloadThreadManager::createThreads(int count) {
  int err = 0;
  m_pFile = OpenShared(m_localPath, err);
  unsigned long code = platform::Win32ErrorFromErrno(err);
  if (!m_pFile) {
    LOG(INFO) << "local file is NULL error code = " << code;
    // ETXTBSY means the file is an executable that is being run.
    if (err == ETXTBSY) {
      // A copy of the downloaded program is still running from this file.
      platform::EndFileHolders(m_localPath);
      m_pFile = OpenShared(m_localPath, err);
      code = platform::Win32ErrorFromErrno(err);
    }
  }
  if (!m_pFile) {
    LOG(INFO) << "after kill local file is NULL error code = " << code;
    CSingleUserLog::Instance()->AddUserLog("Other", "OpenFileErrCode", std::to_string(code).c_str(),
                                           false);
    // Returns -1 when the file cannot be opened even after ending its holders, and no threads are
    // created.
    return -1;
  }
  LOG(INFO) << " Create threads and init: " << count;
  // Every worker gets the same lock and FILE. The return value is the size of m_threadHandles, not
  // count.
  for (int i = 0; i < count; ++i) adopt(std::make_unique<CDownloadThread>(m_lock, m_pFile));
  return static_cast<int>(m_threadHandles.size());
}

void CDownloadThreadManager::resetPool() {
  resetThreads();
  if (m_pFile) {
    fclose(m_pFile);
    m_pFile = nullptr;
  }
}
