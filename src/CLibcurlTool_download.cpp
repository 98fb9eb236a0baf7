// The ranged GET of the download workers and its two callbacks.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "CDownloadThread.h"
#include "CLibcurlTool.h"
#include "DiagnosticLog.h"
#include "HttpTls.h"

namespace {

const char kUserAgent[] =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/62.0.3202.75 Safari/537.36";

// Digits at `p` within [p, end); reading stops at the first non-digit. Saturates rather
// than overflowing on absurd values (which then never match a real size).
int64_t ReadDigits(const char* p, const char* end) {
  int64_t v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (v > (INT64_MAX - 9) / 10) return -1;
    v = v * 10 + (*p - '0');
  }
  return v;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = strlen(prefix);
  return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

// Follows each response of the chain: its status line and the start of its
// Content-Range (header names are case-insensitive on the wire).
void TrackAnswer(CDownloadThread::Answer& a, const std::string& line) {
  if (line.compare(0, 5, "HTTP/") == 0) {
    a.status = 0;
    a.rangeStart = -1;
    size_t sp = line.find(' ');
    if (sp != std::string::npos) a.status = static_cast<long>(ReadDigits(line.data() + sp + 1, line.data() + line.size()));
    return;
  }
  if (StartsWithNoCase(line, "Content-Range:")) {
    size_t p = strlen("Content-Range:");
    while (p < line.size() && line[p] == ' ') ++p;
    if (StartsWithNoCase(line.substr(p), "bytes")) p += 5;
    while (p < line.size() && line[p] == ' ') ++p;
    if (p < line.size() && line[p] >= '0' && line[p] <= '9')
      a.rangeStart = ReadDigits(line.data() + p, line.data() + line.size());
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

CURLcode CLibcurlTool::httpDownloadContent(const char* url, long long from, long long to,
                                           CDownloadThread* worker) {
  CDownloadTask* task = worker->task();
  std::string range = std::to_string(from) + "-" + std::to_string(to);
  LOG(INFO) << " Request Range: (" << task->TaskId.load() << ", " << static_cast<int32_t>(to - from)
            << ") " << range;
  worker->m_answer = CDownloadThread::Answer();
  worker->m_answer.from = from;
  worker->m_answer.to = to;
  if (!m_pCurl) {
    LOG(INFO) << " curl easy init fail !!!";
    return CURLE_FAILED_INIT;
  }

  curl_easy_reset(m_pCurl);
  curl_slist* headers = curl_slist_append(nullptr, kUserAgent);
  CURLcode res = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (res == CURLE_OK) res = curl_easy_setopt(m_pCurl, opt, value);
  };
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_URL, url);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_RANGE, range.c_str());
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 5L);
  set(CURLOPT_WRITEFUNCTION, &CLibcurlTool::downloadFunc);
  set(CURLOPT_WRITEDATA, static_cast<void*>(worker));
  set(CURLOPT_HEADERFUNCTION, &CLibcurlTool::HeaderCallback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(worker));
  set(CURLOPT_TIMEOUT, 20L);
  set(CURLOPT_CONNECTTIMEOUT, 3L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Larger reads mean fewer write callbacks, lock turns and pwrite calls per segment.
  set(CURLOPT_BUFFERSIZE, 262144L);
  if (res == CURLE_OK) res = httptls::ApplyTls(m_pCurl);
  if (res == CURLE_OK) res = curl_easy_perform(m_pCurl);
  if (res != CURLE_OK) figureError(res);
  // The handle keeps a pointer to the list until the next reset.
  curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_slist_free_all(headers);
  return res;
}

size_t CLibcurlTool::downloadFunc(char* data, size_t size, size_t count, void* user) {
  auto* worker = static_cast<CDownloadThread*>(user);
  CDownloadTask* task = worker->task();
  const size_t bytes = size * count;
  if (!worker->m_answer.checked) {
    if (!AnswerFitsRange(worker->m_answer, task->ContentLength)) {
      LOG(INFO) << " Thread: " << task->TaskId.load() << " answer " << worker->m_answer.status
                << " does not carry the range " << worker->m_answer.from << "-"
                << worker->m_answer.to << ", nothing written";
      return 0;
    }
    worker->m_answer.checked = true;
  }
  // The segment's last byte is on disk: whatever else the answer carries is not ours,
  // and writing it would overwrite that byte.
  const bool segmentFull = worker->m_answer.lastByteWritten;

  size_t written = 0;
  int64_t pos;
  {
    std::lock_guard<platform::NamedMutex> lock(*worker->m_lock);
    pos = task->DownloadedPos.load();
    if (segmentFull) {
      // nothing written; the request ends here
    } else if (pos + static_cast<int64_t>(bytes) > task->EndPos) {
      // The server sends more than the segment still needs: keep only its part.
      const int64_t want = task->EndPos - pos + 1;
      if (want > 0) {
        written = WriteAt(worker->m_pFile, data, static_cast<size_t>(want), pos);
        // Only a whole write completes the segment; a short one leaves the position
        // where the bytes on disk end.
        const bool whole = written == static_cast<size_t>(want);
        task->DownloadedPos.store(whole ? task->EndPos : pos + static_cast<int64_t>(written));
        if (whole) {
          worker->m_answer.lastByteWritten = true;
          worker->m_answer.lastByteMissing = false;
        }
      }
    } else {
      written = WriteAt(worker->m_pFile, data, bytes, pos);
      task->DownloadedPos.store(pos + static_cast<int64_t>(written));
      if (task->DownloadedPos.load() == task->EndPos && task->EndPos < task->ContentLength)
        worker->m_answer.lastByteMissing = true;
    }
  }
  if (written != count) {
    LOG(INFO) << " Thread: " << task->TaskId.load() << " Write Error. Task id：" << task->TaskId.load()
              << " Download to:" << task->DownloadedPos.load() << " Receive:" << count
              << " Write:" << written << " Task EndPos:" << task->EndPos;
  }
  return written;
}

size_t CLibcurlTool::HeaderCallback(char* line, size_t size, size_t count, void* user) {
  const size_t go = size * count;
  if (!line) return go;
  auto* worker = static_cast<CDownloadThread*>(user);
  CDownloadTask* task = worker->task();
  const std::string text(line, go);
  TrackAnswer(worker->m_answer, text);
  if (task->ContentLength == 0) return go;

  if (text.find("CF-RAY:") != std::string::npos) {
    size_t dash = text.size() > 7 ? text.find('-', 7) : std::string::npos;
    if (dash == std::string::npos) return go;
    size_t end = text.find("\r\n", dash + 1);
    std::string edge = text.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1);
    task->CdnTrace = task->CdnTrace.empty() ? edge : edge + "/" + task->CdnTrace;
    if (task->CdnTrace == task->CdnProbe) task->CdnTrace.clear();
    return go;
  }
  if (text.find("CF-Cache-Status:") != std::string::npos) {
    std::string cache;
    if (text.size() > 17) {
      size_t end = text.find("\r\n", 17);
      cache = text.substr(17, end == std::string::npos ? std::string::npos : end - 17);
    }
    task->CdnTrace = task->CdnTrace.empty() ? cache : task->CdnTrace + "/" + cache;
    if (task->CdnTrace == task->CdnProbe) task->CdnTrace.clear();
    return go;
  }
  // The header itself, not a line that merely names it (Access-Control-Expose-Headers).
  if (text.compare(0, strlen("Content-Range"), "Content-Range") == 0) {
    size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
      LOG(INFO) << " HeaderCallback error2: " << text;
      return 0;
    }
    int64_t total = ReadDigits(text.data() + slash + 1, text.data() + text.size());
    if (total == task->ContentLength) return go;
    LOG(INFO) << " HeaderCallback error1: " << task->ContentLength << " != " << text;
    return 0;
  }
  return go;
}
