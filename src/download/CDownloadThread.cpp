#include "download/CDownloadThread.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "download/SegmentBoard.h"
#include "http/DesktopProxy.h"
#include "log/DiagnosticLog.h"
#include "net/HeaderLine.h"
#include "platform/FileHolders.h"
#include "platform/Text.h"

namespace download {

namespace {

// Follows each response of the chain: its status line, the start of its Content-Range
// and its Content-Length.
void TrackAnswer(CDownloadThread::Answer& a, const std::string& line) {
  const long status = net::StatusOfLine(line);
  if (status >= 0) {
    a.status = status;
    a.rangeStart = -1;
    a.length = -1;
    a.retryAfterMs = -1;
    return;
  }
  std::string value;
  if (net::IsHeader(line, "Retry-After", &value)) {
    a.retryAfterMs = net::RetryAfterMs(value, static_cast<long long>(std::time(nullptr)));
  } else if (net::IsHeader(line, "Content-Range", &value)) {
    size_t p = 0;
    if (value.compare(0, 5, "bytes") == 0) p = 5;
    while (p < value.size() && value[p] == ' ') ++p;
    if (p < value.size() && value[p] >= '0' && value[p] <= '9')
      a.rangeStart = platform::LeadingInteger(value.substr(p));
  } else if (net::IsHeader(line, "Content-Length", &value)) {
    if (!value.empty() && value[0] >= '0' && value[0] <= '9')
      a.length = platform::LeadingInteger(value);
  }
}

// Notes a CF-RAY or CF-Cache-Status header in the segment's CDN trace; false for other
// lines. Either order of the two leaves "edge/status".
bool TraceCdn(CDownloadTask* t, const std::string& line) {
  std::string value;
  if (net::IsHeader(line, "CF-RAY", &value)) {
    const size_t dash = value.find('-');
    if (dash == std::string::npos) return true;
    const std::string edge = value.substr(dash + 1);
    t->CdnTrace = t->CdnTrace.empty() ? edge : edge + "/" + t->CdnTrace;
    if (t->CdnTrace == t->CdnProbe) t->CdnTrace.clear();
    return true;
  }
  if (net::IsHeader(line, "CF-Cache-Status", &value)) {
    t->CdnTrace = t->CdnTrace.empty() ? value : t->CdnTrace + "/" + value;
    if (t->CdnTrace == t->CdnProbe) t->CdnTrace.clear();
    return true;
  }
  return false;
}

// One past the segment's last byte. The file's last segment ends at the file's size,
// every other one at its last byte.
int64_t SegmentLimit(const CDownloadTask* t) {
  if (t->ContentLength > 0 && t->EndPos >= t->ContentLength) return t->ContentLength;
  return t->EndPos + 1;
}

// Records that the segment's bytes up to `pos` are on disk. DownloadedPos equal to EndPos
// means complete, so a segment that lacks only its last byte says one byte less.
void StorePosition(CDownloadTask* t, int64_t pos) {
  if (pos >= SegmentLimit(t)) pos = t->EndPos;
  else if (pos >= t->EndPos) pos = t->EndPos - 1;
  if (pos > t->DownloadedPos.load()) t->DownloadedPos.store(pos);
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

// A failed segment's next request waits: 100 ms after the first failure in a row, twice
// as long after each further one, 2 s at most.
uint32_t RetryPauseMs(int32_t failuresInRow) {
  const int32_t steps = failuresInRow < 1 ? 0 : (failuresInRow > 6 ? 5 : failuresInRow - 1);
  const uint32_t ms = 100u << steps;
  return ms > 2000 ? 2000 : ms;
}

std::string RangeLine(const char* what, const CDownloadTask* t, int64_t from, int64_t to) {
  return std::string(" ") + what + ": (" + std::to_string(t->TaskId.load()) + ", " +
         std::to_string(static_cast<int32_t>(to - from)) + ") " + std::to_string(from) + "-" +
         std::to_string(to);
}

}  // namespace

CDownloadThread::CDownloadThread(platform::LockHandle lock, FILE* file, SegmentBoard* board)
    : CThread(std::move(lock)), m_pFile(file), m_board(board) {
  m_tool.m_pCurl.reset(curl_easy_init());
  if (!m_tool.m_pCurl) LOG(INFO) << "  m_pCurl init error !!!";
  m_block.reserve(kBlockBytes);
}

CDownloadThread::~CDownloadThread() {
  // The thread runs this object's body; it must end before the object goes.
  shutdown();
}

CDownloadTask* CDownloadThread::task() const { return static_cast<CDownloadTask*>(m_pTask); }

CDownloadThread::End CDownloadThread::quitReason() const {
  if (m_exit.load()) return End::Stop;
  if (!m_board) return End::None;
  if (m_board->stopAsked.load()) return End::Stop;
  const void* whole = m_board->wholeFile.load();
  if (whole && whole != this) return End::StandDown;
  return End::None;
}

void CDownloadThread::finish(CDownloadTask* t) {
  t->RetryPaused.store(false);
  t->TaskStatus.store(TaskFinished);
  if (m_board) m_board->notify();
}

void CDownloadThread::letGo(CDownloadTask* t, bool failedRequest, uint32_t pauseAtLeastMs) {
  if (failedRequest) {
    t->RequestTimes.fetch_add(1);
    // A request that brought bytes starts the count again: the link works, if badly.
    t->FailuresInRow = m_answer.written > 0 ? 1 : t->FailuresInRow + 1;
    // The tick counts whole milliseconds, so "now" may already be most of one past it:
    // one more keeps the pause from ever ending short of its length.
    const uint32_t pause = std::max(RetryPauseMs(t->FailuresInRow) + 1, pauseAtLeastMs);
    t->RetryTick.store(platform::TickCount() + pause);
    t->RetryPaused.store(true);
  }
  // Last: from here on another worker may take the segment.
  t->TaskStatus.store(TaskFailed);
  if (m_board) m_board->notify();
}

uint32_t CDownloadThread::giveSourceTime(const CDownloadTask* t) {
  const Answer& a = m_answer;
  if ((a.status != 503 && a.status != 429) || a.retryAfterMs < 0) return 0;
  const uint32_t now = platform::TickCount();
  const uint32_t longest = m_board ? m_board->longestWaitMs.load() : 60000;
  uint32_t wait = 0;
  if (m_board) {
    wait = m_board->noteBusySource(a.retryAfterMs, now);
  } else {
    wait = static_cast<uint32_t>(std::min<long long>(a.retryAfterMs, 86400000LL)) + 1;
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", wait / 1000.0);
  std::string line = " Thread: " + std::to_string(t->TaskId.load()) + " answer " +
                     std::to_string(a.status) + " asks to retry after " +
                     std::to_string(a.retryAfterMs / 1000) + " s";
  // The download ends at its own limit first, with its usual result.
  if (a.retryAfterMs > static_cast<long long>(longest))
    line += ", beyond the download's limit of " + std::to_string(longest / 1000) + " s";
  LOG(INFO) << line << ": the server is asked nothing for " << seconds << " s";
  return wait;
}

void CDownloadThread::requestLines(CDownloadTask* t) {
  const int64_t from = m_answer.from, to = m_answer.to;
  // Repeats of these (a retry that gets no further) are counted, not written again.
  m_failures.Write(RangeLine("Request Range", t, from, t->EndPos));
  if (to > t->EndPos) m_failures.Write(RangeLine("Stream Range", t, from, to));
}

CDownloadTask* CDownloadThread::nextForRequest(CDownloadTask* t) {
  // Where ranges are ignored the driver chooses who asks next.
  if (!m_board || quitReason() != End::None || m_board->rangesIgnored.load() || m_board->proxyRefused.load())
    return nullptr;
  const uint32_t now = platform::TickCount();
  // A busy source is left alone: the driver asks it again when its time has passed.
  if (m_board->sourceWaitLeft(now) > 0) return nullptr;
  CDownloadTask* n = m_board->next(t);
  if (!n || !SegmentBoard::claimForRequest(n, now)) return nullptr;
  m_board->notify();
  return n;
}

int CDownloadThread::run() {
  CDownloadTask* t = task();
  for (;;) {
    if (t->DownloadedPos.load() == t->EndPos) {
      finish(t);
      t = nextForRequest(t);
      if (!t) return 1;
      m_pTask = t;
      continue;
    }
    if (quitReason() != End::None) {
      letGo(t, false);
      return 1;
    }
    m_answer = Answer();
    m_answer.from = t->DownloadedPos.load();
    m_answer.to = m_board ? m_board->requestEnd(t) : t->EndPos;
    m_answer.pos = m_answer.from;
    m_answer.held = t;
    m_answer.askedTick = platform::TickCount();
    requestLines(t);
    // Whatever the transfer's result, the segments' statuses and positions tell what came.
    m_tool.httpDownloadContent(t->RemotePath.c_str(), m_answer.from, m_answer.to, this);
    // What came and is still held back goes to the file while its segment is still ours.
    flushBlock();
    // Credentials the proxy refuses now (changed, or expired, since the size probe) are
    // refused to every request: no worker asks again.
    if (m_board && http::ProxyRefused(m_tool.m_pCurl.get()) && !m_board->proxyRefused.exchange(true)) {
      LOG(INFO) << " Thread: " << t->TaskId.load() << " the proxy refused the credentials, no more requests";
      m_board->notify();
    }
    const Answer& a = m_answer;
    if (a.whole && m_board) {
      const void* self = this;
      m_board->wholeFile.compare_exchange_strong(self, nullptr);
    }
    // A whole-file stream that ended while passing a finished segment holds nothing.
    if (!a.holding) return 1;
    t = a.held;
    if (t->TaskStatus.load() == TaskFinished) {
      // Everything the stream took is on disk; where it ended is someone else's segment,
      // or the end of what was asked.
      m_failures.EndRun();
      if (a.end == End::Boundary)
        LOG(INFO) << " Thread: " << t->TaskId.load() << " stream ends where segment " << a.metId
                  << " begins, another worker's";
      t = nextForRequest(t);
      if (!t) return 1;
      m_pTask = t;
      continue;
    }
    // The request ended before the segment was complete. What came is on disk, and the
    // segment's next request starts where it stopped. Standing down is no failure.
    const uint32_t sourceWait = giveSourceTime(t);
    letGo(t, a.end != End::StandDown, sourceWait);
    return 1;
  }
}

bool CDownloadThread::checkAnswer() {
  Answer& a = m_answer;
  CDownloadTask* t = a.held;
  if (a.status == 206 && a.rangeStart == a.from) return true;
  const bool onBoard = m_board && m_board->onBoard(t);
  if (a.status == 200) {
    const bool wholeAsked = a.from == 0 && a.to >= t->ContentLength - 1;
    if (!wholeAsked && onBoard) m_board->rangesIgnored.store(true);
    // The whole file, and not one of another size.
    const bool sized = t->ContentLength > 0 && (a.length < 0 || a.length == t->ContentLength);
    if (sized && onBoard) {
      // Only the stream that holds the first missing byte can use it: the bytes before
      // its position belong to finished segments and are passed over.
      const void* none = nullptr;
      if (m_board->firstUnfinished(t) && m_board->wholeFile.compare_exchange_strong(none, this)) {
        a.whole = true;
        a.pos = 0;
        LOG(INFO) << " Thread: " << t->TaskId.load() << " answer 200 carries the whole file: "
                  << "one stream from byte 0, the other workers stand down";
        m_board->notify();
        return true;
      }
      a.end = End::StandDown;
      m_failures.Write(" Thread: " + std::to_string(t->TaskId.load()) +
                       " answer 200 carries the whole file; only the stream at the first "
                       "missing byte uses it");
      return false;
    }
    if (sized && wholeAsked) {
      a.whole = true;
      a.pos = 0;
      return true;
    }
  }
  a.end = End::Refused;
  m_failures.Write(" Thread: " + std::to_string(t->TaskId.load()) + " answer " +
                   std::to_string(a.status) + " does not carry the range " +
                   std::to_string(a.from) + "-" + std::to_string(a.to) + ", nothing written");
  return false;
}

bool CDownloadThread::moreExpected() const {
  const Answer& a = m_answer;
  const int64_t length = a.held->ContentLength;
  if (a.whole) return length <= 0 || a.pos < length;
  return a.pos <= a.to && (length <= 0 || a.pos < length);
}

bool CDownloadThread::moveOn() {
  Answer& a = m_answer;
  if (!moreExpected()) {
    a.end = End::Beyond;  // a server that sends more than it was asked for
    return false;
  }
  CDownloadTask* n = m_board ? m_board->next(a.held) : nullptr;
  if (!n) {
    a.end = End::Beyond;
    return false;
  }
  for (;;) {
    if (SegmentBoard::claimForStream(n)) {
      a.held = n;
      a.holding = true;
      m_pTask = n;
      for (const std::string& line : a.cdnLines) TraceCdn(n, line);
      // The segment's bytes start to flow from this answer.
      LOG(INFO) << RangeLine("Request Range", n, n->DownloadedPos.load(), n->EndPos);
      m_board->notify();
      return true;
    }
    const int32_t status = n->TaskStatus.load();
    if (!a.whole) {
      a.end = End::Boundary;
      a.metId = n->TaskId.load();
      return false;
    }
    // The whole file comes through this stream alone: a finished segment is passed over,
    // one still held by a worker that stands down is waited for.
    if (status == TaskFinished) {
      a.held = n;
      a.holding = false;
      return true;
    }
    if (status == TaskRunning &&
        !m_board->waitReleased(n, [this] { return quitReason() != End::None; })) {
      a.end = quitReason();
      return false;
    }
  }
}

size_t CDownloadThread::OnBody(const char* data, size_t bytes) {
  Answer& a = m_answer;
  if (a.end != End::None) return 0;
  if (!a.checked) {
    if (!checkAnswer()) return 0;
    a.checked = true;
    if (m_board) {
      m_board->noteFirstByte(platform::TickCount() - a.askedTick);
      m_board->noteSourceWorks(a.askedTick);
    }
  }
  size_t used = 0;
  while (used < bytes) {
    const End why = quitReason();
    if (why != End::None) {
      a.end = why;
      return used;
    }
    CDownloadTask* t = a.held;
    const int64_t limit = SegmentLimit(t);
    if (a.pos >= limit) {
      if (!moveOn()) return used;
      continue;
    }
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes - used), limit - a.pos));
    if (a.holding) {
      // Bytes the segment already has (an earlier request's, or those before the start of
      // a whole-file stream) are passed over; only the segment held is written.
      const int64_t end = a.pos + static_cast<int64_t>(n);
      const int64_t at = std::max(a.pos, t->DownloadedPos.load());
      if (at < end &&
          !stage(t, data + used + static_cast<size_t>(at - a.pos), static_cast<size_t>(end - at), at))
        return used;
      if (end >= limit) {
        // The segment's last bytes are on disk before it counts as finished.
        if (!flushBlock()) return used;
        finish(t);
      }
    }
    a.pos += static_cast<int64_t>(n);
    used += n;
  }
  // A segment just completed and the answer goes on: the next one is taken now, so that
  // no other worker is started on it meanwhile.
  if (a.pos >= SegmentLimit(a.held) && moreExpected()) moveOn();
  if (blockAged() && !flushBlock()) return 0;
  return used;
}

bool CDownloadThread::stage(CDownloadTask* t, const char* data, size_t len, int64_t at) {
  if (!m_block.empty() &&
      (t != m_blockTask || m_blockAt + static_cast<int64_t>(m_block.size()) != at) && !flushBlock())
    return false;
  if (m_block.empty()) {
    m_blockTask = t;
    m_blockAt = at;
    m_blockSince = platform::TickCount();
  }
  m_block.insert(m_block.end(), data, data + len);
  return m_block.size() < kBlockBytes || flushBlock();
}

bool CDownloadThread::blockAged() const {
  return !m_block.empty() && platform::TickCount() - m_blockSince >= kBlockMs;
}

bool CDownloadThread::flushBlock() {
  if (m_block.empty()) return true;
  CDownloadTask* t = m_blockTask;
  const size_t want = m_block.size();
  size_t written = 0;
  {
    std::lock_guard<platform::NamedMutex> lock(*m_lock);
    written = WriteAt(m_pFile, m_block.data(), want, m_blockAt);
    if (written > 0) StorePosition(t, m_blockAt + static_cast<int64_t>(written));
  }
  m_answer.written += static_cast<int64_t>(written);
  m_block.clear();
  if (written == want) return true;
  LOG(INFO) << " Thread: " << t->TaskId.load() << " Write Error. Task id：" << t->TaskId.load()
            << " Download to:" << t->DownloadedPos.load() << " Receive:" << want
            << " Write:" << written << " Task EndPos:" << t->EndPos;
  return false;
}

bool CDownloadThread::OnHeaderLine(const std::string& text) {
  Answer& a = m_answer;
  CDownloadTask* t = a.held;
  TrackAnswer(a, text);
  if (t->ContentLength == 0) return true;
  if (TraceCdn(t, text)) {
    a.cdnLines.push_back(text);
    return true;
  }
  std::string value;
  if (net::IsHeader(text, "Content-Range", &value)) {
    const size_t slash = value.rfind('/');
    if (slash == std::string::npos) {
      m_failures.Write(" HeaderCallback error2: " + text);
      a.end = End::Refused;
      return false;
    }
    // "*" or garbage reads as 0, which never matches a real size.
    const int64_t total = platform::LeadingInteger(value.substr(slash + 1));
    if (total == t->ContentLength) return true;
    m_failures.Write(" HeaderCallback error1: " + std::to_string(t->ContentLength) + " != " + text);
    a.end = End::Refused;
    return false;
  }
  return true;
}

bool CDownloadThread::KeepGoing() {
  if (m_answer.end != End::None) return false;
  // Bytes held back on a slow link still reach the file (and the progress) in time.
  if (blockAged() && !flushBlock()) return false;
  const End why = quitReason();
  if (why == End::None) return true;
  m_answer.end = why;
  return false;
}

bool CDownloadThread::LogFailure(CURLcode code) {
  // Ends the worker chose are not failures of the transfer; repeats are counted.
  if (m_answer.end != End::None) return false;
  const std::string key = "curl " + std::to_string(static_cast<int>(code));
  return m_failures.Admit(key, " Curl error " + std::to_string(static_cast<int>(code)));
}

void CDownloadThread::taskDone() {
  if (m_board) m_board->notify();
}

void CDownloadThread::threadEnds() { m_failures.EndRun(); }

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

bool CDownloadThreadManager::openFile() {
  if (m_pFile) return true;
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
    if (m_events) m_events->LocalFileNotOpened(code);
    return false;
  }
  return true;
}

int CDownloadThreadManager::createThreads(int count) {
  if (!openFile()) return -1;
  LOG(INFO) << " Create threads and init: " << count;
  for (int i = 0; i < count; ++i) {
    auto worker = std::make_unique<CDownloadThread>(m_lock, m_pFile, m_board);
    worker->m_tool.m_reserve = m_reserve;
    adopt(std::move(worker));
  }
  return static_cast<int>(m_threadHandles.size());
}

void CDownloadThreadManager::resetPool() {
  resetThreads();
  m_pFile = nullptr;
  m_file.reset();
}

}  // namespace download
