#include "download/CDownloadThread.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "log/DiagnosticLog.h"
#include "net/HeaderLine.h"
#include "platform/FileHolders.h"
#include "platform/Text.h"
#include "report/SingleUserLog.h"

namespace {

// Follows each response of the chain: its status line and the start of its Content-Range.
void TrackAnswer(CDownloadThread::Answer& a, const std::string& line) {
  const long status = net::StatusOfLine(line);
  if (status >= 0) {
    a.status = status;
    a.rangeStart = -1;
    return;
  }
  std::string value;
  if (net::IsHeader(line, "Content-Range", &value)) {
    size_t p = 0;
    if (value.compare(0, 5, "bytes") == 0) p = 5;
    while (p < value.size() && value[p] == ' ') ++p;
    if (p < value.size() && value[p] >= '0' && value[p] <= '9')
      a.rangeStart = platform::LeadingInteger(value.substr(p));
  }
}

// The body belongs to the segment only when the server answered the range asked for:
// 206 starting at the asked offset, or 200 (the whole file) when the whole file was asked.
bool AnswerFitsRange(const CDownloadThread::Answer& a, int64_t contentLength) {
  if (a.status == 206) return a.rangeStart == a.from;
  if (a.status == 200) return a.from == 0 && a.to >= contentLength - 1;
  return false;
}

// Writes all of `len` bytes at `pos`; returns the bytes written before any failure.
size_t WriteAt(FILE* file, const char* data, size_t len, int64_t pos) {
  if (!file) return 0;
  int fd = fileno(file);
  size_t done = 0;
  while (done < len) {
    ssize_t n = pwrite(fd, data + done, len - done, static_cast<off_t>(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace

CDownloadThread::CDownloadThread(platform::LockHandle lock, FILE* file)
    : CThread(std::move(lock)), m_pFile(file) {
  m_tool.m_pCurl.reset(curl_easy_init());
  if (!m_tool.m_pCurl) LOG(INFO) << "  m_pCurl init error !!!";
}

CDownloadThread::~CDownloadThread() {
  // The thread runs this object's body; it must end before the object goes.
  shutdown();
}

CDownloadTask* CDownloadThread::task() const { return static_cast<CDownloadTask*>(m_pTask); }

int CDownloadThread::run() {
  CDownloadTask* t = task();
  if (t->DownloadedPos.load() == t->EndPos) {
    t->TaskStatus.store(TaskFinished);
    return 1;
  }
  const int64_t from = t->DownloadedPos.load(), to = t->EndPos;
  LOG(INFO) << " Request Range: (" << t->TaskId.load() << ", " << static_cast<int32_t>(to - from)
            << ") " << from << "-" << to;
  m_answer = Answer();
  m_answer.from = from;
  m_answer.to = to;
  CURLcode res = m_tool.httpDownloadContent(t->RemotePath.c_str(), from, to, this);
  if (m_answer.lastByteMissing && t->DownloadedPos.load() == t->EndPos) {
    // The answer stopped one byte short of the segment's end: step back so that the
    // next request fetches the last byte instead of taking the segment as complete.
    std::lock_guard<platform::NamedMutex> lock(*m_lock);
    t->DownloadedPos.store(t->EndPos - 1);
  }
  if (res != CURLE_OK || t->DownloadedPos.load() != t->EndPos) {
    t->RequestTimes.fetch_add(1);
    t->TaskStatus.store(TaskFailed);
  } else {
    t->TaskStatus.store(TaskFinished);
  }
  return 1;
}

size_t CDownloadThread::OnBody(const char* data, size_t bytes) {
  CDownloadTask* t = task();
  if (!m_answer.checked) {
    if (!AnswerFitsRange(m_answer, t->ContentLength)) {
      LOG(INFO) << " Thread: " << t->TaskId.load() << " answer " << m_answer.status
                << " does not carry the range " << m_answer.from << "-" << m_answer.to
                << ", nothing written";
      return 0;
    }
    m_answer.checked = true;
  }
  // The segment's last byte is on disk: whatever else the answer carries is not ours,
  // and writing it would overwrite that byte.
  const bool segmentFull = m_answer.lastByteWritten;

  size_t written = 0;
  {
    std::lock_guard<platform::NamedMutex> lock(*m_lock);
    const int64_t pos = t->DownloadedPos.load();
    if (segmentFull) {
      // nothing written; the request ends here
    } else if (pos + static_cast<int64_t>(bytes) > t->EndPos) {
      // The server sends more than the segment still needs: keep only its part.
      const int64_t want = t->EndPos - pos + 1;
      if (want > 0) {
        written = WriteAt(m_pFile, data, static_cast<size_t>(want), pos);
        // Only a whole write completes the segment; a short one leaves the position
        // where the bytes on disk end.
        const bool whole = written == static_cast<size_t>(want);
        t->DownloadedPos.store(whole ? t->EndPos : pos + static_cast<int64_t>(written));
        if (whole) {
          m_answer.lastByteWritten = true;
          m_answer.lastByteMissing = false;
        }
      }
    } else {
      written = WriteAt(m_pFile, data, bytes, pos);
      t->DownloadedPos.store(pos + static_cast<int64_t>(written));
      if (t->DownloadedPos.load() == t->EndPos && t->EndPos < t->ContentLength)
        m_answer.lastByteMissing = true;
    }
  }
  if (written != bytes) {
    LOG(INFO) << " Thread: " << t->TaskId.load() << " Write Error. Task id：" << t->TaskId.load()
              << " Download to:" << t->DownloadedPos.load() << " Receive:" << bytes
              << " Write:" << written << " Task EndPos:" << t->EndPos;
  }
  return written;
}

bool CDownloadThread::OnHeaderLine(const std::string& text) {
  CDownloadTask* t = task();
  TrackAnswer(m_answer, text);
  if (t->ContentLength == 0) return true;

  std::string value;
  if (net::IsHeader(text, "CF-RAY", &value)) {
    const size_t dash = value.find('-');
    if (dash == std::string::npos) return true;
    const std::string edge = value.substr(dash + 1);
    t->CdnTrace = t->CdnTrace.empty() ? edge : edge + "/" + t->CdnTrace;
    if (t->CdnTrace == t->CdnProbe) t->CdnTrace.clear();
    return true;
  }
  if (net::IsHeader(text, "CF-Cache-Status", &value)) {
    t->CdnTrace = t->CdnTrace.empty() ? value : t->CdnTrace + "/" + value;
    if (t->CdnTrace == t->CdnProbe) t->CdnTrace.clear();
    return true;
  }
  if (net::IsHeader(text, "Content-Range", &value)) {
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos) {
      LOG(INFO) << " HeaderCallback error2: " << text;
      return false;
    }
    // "*" or garbage reads as 0, which never matches a real size.
    const int64_t total = platform::LeadingInteger(value.substr(slash + 1));
    if (total == t->ContentLength) return true;
    LOG(INFO) << " HeaderCallback error1: " << t->ContentLength << " != " << text;
    return false;
  }
  return true;
}

namespace {

platform::OwnedFile OpenShared(const std::string& path, int& error) {
  const char* mode = platform::OwnedFile(fopen(path.c_str(), "rb")) ? "rb+" : "wb+";
  errno = 0;
  platform::OwnedFile f(fopen(path.c_str(), mode));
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
  m_file = OpenShared(m_localPath, err);
  m_pFile = m_file.get();
  unsigned long code = platform::Win32ErrorFromErrno(err);
  if (!m_pFile) {
    LOG(INFO) << "local file is NULL error code = " << code;
    if (err == ETXTBSY) {
      // A copy of the downloaded program is still running from this file.
      platform::EndFileHolders(m_localPath);
      m_file = OpenShared(m_localPath, err);
      m_pFile = m_file.get();
      code = platform::Win32ErrorFromErrno(err);
    }
  }
  if (!m_pFile) {
    LOG(INFO) << "after kill local file is NULL error code = " << code;
    CSingleUserLog::Instance()->AddUserLog("Other", "OpenFileErrCode", std::to_string(code).c_str(),
                                           false);
    return -1;
  }
  LOG(INFO) << " Create threads and init: " << count;
  for (int i = 0; i < count; ++i) adopt(std::make_unique<CDownloadThread>(m_lock, m_pFile));
  return static_cast<int>(m_threadHandles.size());
}

void CDownloadThreadManager::resetPool() {
  resetThreads();
  m_pFile = nullptr;
  m_file.reset();
}
