#include "download/CDownloadTaskManager.h"

#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "net/CLibcurlTool.h"
#include "log/DiagnosticLog.h"
#include "download/EnumErrorCode.h"
#include "http/CurlHandles.h"
#include "http/DesktopProxy.h"
#include "net/HeaderLine.h"
#include "platform/Owned.h"
#include "platform/Paths.h"

namespace download {

namespace {

// Decimal digits at `p` (reading stops at the first non-digit). A number too large for
// 64 bits is not a size: 0.
int64_t LeadingDigits(const char* p) {
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    int d = *p - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// The value of the header line `name` that starts at `at` in `block`, as sent: from just
// after the colon (a leading blank kept) to the line's end.
std::string RawValue(const std::string& block, size_t at, const char* name) {
  const size_t from = at + strlen(name) + 1;
  size_t end = block.find('\n', from);
  if (end == std::string::npos) end = block.size();
  if (end > from && block[end - 1] == '\r') --end;
  return from < end ? block.substr(from, end - from) : std::string();
}

// A Location value may be relative to the address that was asked; the next probe
// needs the absolute address.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  http::CurlUrl u(curl_url());
  if (!u) return location;
  std::string result = location;
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    http::UrlPart(u.get(), CURLUPART_URL, result);
  }
  return result;
}

CDownloadTask* AsDownloadTask(CTask* t) { return static_cast<CDownloadTask*>(t); }

}  // namespace

void CTaskManager::addTask(std::unique_ptr<CTask> task) {
  if (!task) return;
  CTask* t = task.get();
  m_allTasks.push_back(std::move(task));
  if (t->TaskStatus.load() == TaskFinished) addAssignedTask(t);
  else addPendingTask(t);
}

void CTaskManager::recycleTasks() {
  for (auto it = m_assignedTasks.begin(); it != m_assignedTasks.end();) {
    int32_t s = (*it)->TaskStatus.load();
    if (s != TaskFinished && s != TaskRunning) {
      m_pendingTasks.push_back(*it);
      it = m_assignedTasks.erase(it);
    } else {
      ++it;
    }
  }
}

void CTaskManager::settleClaimedTasks() {
  for (auto it = m_pendingTasks.begin(); it != m_pendingTasks.end();) {
    int32_t s = (*it)->TaskStatus.load();
    if (s == TaskFinished || s == TaskRunning) {
      m_assignedTasks.push_back(*it);
      it = m_pendingTasks.erase(it);
    } else {
      ++it;
    }
  }
}

void CTaskManager::clearTasks() {
  m_allTasks.clear();
  m_assignedTasks.clear();
  m_pendingTasks.clear();
  TasksCount = 0;
}

CDownloadTaskManager::CDownloadTaskManager(const std::string& remotePath,
                                           const std::string& localPath,
                                           const std::string& taskInfoPath, DownloadEvents* events)
    : m_remotePath(remotePath), m_localPath(localPath), m_taskInfoPath(taskInfoPath), m_events(events) {}

CDownloadTaskManager::~CDownloadTaskManager() { clearTasks(); }

CTask* CDownloadTaskManager::getOnePendingTask() {
  if (m_pendingTasks.empty()) return nullptr;
  CTask* t = m_pendingTasks.front();
  m_pendingTasks.pop_front();
  t->TaskStatus.store(TaskRunning);
  m_assignedTasks.push_back(t);
  return t;
}

int CDownloadTaskManager::addPendingTask(CTask* task) {
  if (!task) return 0;
  m_pendingTasks.push_back(task);
  return 1;
}

int CDownloadTaskManager::addAssignedTask(CTask* task) {
  if (!task) return 0;
  m_assignedTasks.push_back(task);
  return 1;
}

int64_t CDownloadTaskManager::getContentLength(CURLcode& code, std::string& xcache) {
  net::CLibcurlTool tool;
  tool.m_pCurl.reset(curl_easy_init());
  m_probedETag.clear();
  m_probedLastModified.clear();
  m_proxyRefused = false;
  int probes = 0;
  int64_t size = 0;
  for (;;) {
    char header[2001] = {0};
    long responseCode = 0;
    LOG(INFO) << "befor getContentLength GetHeader";
    code = tool.httpGet(m_remotePath.c_str(), header, responseCode);
    LOG(INFO) << "after getContentLength GetHeader";
    ++probes;
    if (responseCode == 407 || http::ProxyRefused(tool.m_pCurl.get())) {
      m_proxyRefused = true;
      LOG(INFO) << " Get Contentlength = " << 0 << ", status " << responseCode;
      break;
    }
    // The header lines of every response of the chain; each header counts at its first
    // line, whatever the case of its name.
    const std::string text(header);

    size_t cacheAt = 0, rayAt = 0;
    std::string ray;
    if (net::FindHeader(text, "CF-RAY", nullptr, 0, &rayAt)) ray = RawValue(text, rayAt, "CF-RAY");
    const size_t dash = ray.find('-');
    std::string value;
    if (net::FindHeader(text, "CF-Cache-Status", nullptr, 0, &cacheAt) && dash != std::string::npos) {
      const std::string cache = RawValue(text, cacheAt, "CF-Cache-Status");
      const std::string edge = ray.substr(dash + 1);
      LOG(INFO) << " Cdn result: " << cache << ", " << edge;
      if (m_events) m_events->CdnStatus(edge + "/" + cache);
    } else if (net::FindHeader(text, "X-Cache", &value)) {
      xcache = value;
      LOG(INFO) << " Cdn result: " << xcache;
      if (m_events) m_events->CdnStatus(xcache);
    }

    // A Location header line (never the tail of Content-Location).
    std::string target;
    if (net::FindHeader(text, "Location", &target)) {
      if (!target.empty()) m_remotePath = ResolveLocation(m_remotePath, target);
      // A chain that never ends (a loop, or answers that always name a Location) is
      // given up after 10 probes; the redirect limit is the usual way this happens.
      if (probes >= 10) {
        if (code == CURLE_TOO_MANY_REDIRECTS)
          LOG(INFO) << " Get Contentlength = " << 0 << ", error CURLE_TOO_MANY_REDIRECTS";
        else
          LOG(INFO) << " Get Contentlength = " << 0;
        size = 0;
        break;
      }
      continue;
    }

    size = 0;
    // Only the file itself tells its size: an error page's length is not it.
    if (code != CURLE_OK || (responseCode != 200 && responseCode != 206)) {
      LOG(INFO) << " Get Contentlength = " << 0 << ", status " << responseCode;
      break;
    }
    std::string range, length;
    if (net::FindHeader(text, "Content-Range", &range)) {
      size_t slash = range.find('/');
      if (slash != std::string::npos) size = LeadingDigits(range.c_str() + slash + 1);
    } else if (net::FindHeader(text, "Content-Length", &length)) {
      size = LeadingDigits(length.c_str());
    }
    if (size > 0) {
      // A weak ETag promises equivalent content, not the same bytes: no validator for
      // resuming byte ranges.
      std::string etag;
      if (net::FindHeader(text, "ETag", &etag) && etag.compare(0, 2, "W/") != 0)
        m_probedETag = etag;
      net::FindHeader(text, "Last-Modified", &m_probedLastModified);
    }
    LOG(INFO) << " Get Contentlength = " << size;
    break;
  }
  return size;
}

EnumErrorCode CDownloadTaskManager::probeSize(const std::string& reportLabel, int64_t& size,
                                              std::string& xcache) {
  std::string outcomes[5] = {"Null", "Null", "Null", "Null", "Null"};
  CURLcode code = CURLE_OK;
  size = 0;
  for (int i = 0; i < 5; ++i) {
    size = getContentLength(code, xcache);
    // A size that cannot be cut into an int's worth of segments is not a real file.
    if (size > 0 && size / kSegmentSize > std::numeric_limits<int32_t>::max()) size = 0;
    if (size > 0) {
      outcomes[i] = "Success";
      break;
    }
    outcomes[i] = "error:" + std::to_string(static_cast<int>(code));
    if (m_proxyRefused) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!reportLabel.empty()) {
    std::string text = outcomes[0] + "/" + outcomes[1] + "/" + outcomes[2] + "/" + outcomes[3] +
                       "/" + outcomes[4];
    if (m_events) m_events->SizeProbes(text);
    LOG(INFO) << " GetSize: " << reportLabel << ", " << text;
  }
  if (m_proxyRefused) {
    LOG(INFO) << " [Error]: " << "Get ContentLength Fail, the proxy refused the credentials";
    return EnumErrorCode::ProxyRefused;
  }
  if (size <= 0) {
    LOG(INFO) << " [Error]: " << "Get ContentLength Fail, tried 5 times";
    return code == CURLE_TOO_MANY_REDIRECTS ? EnumErrorCode::TooManyRedirects
                                             : EnumErrorCode::GetContentLengthFailed;
  }
  return EnumErrorCode::Success;
}

void CDownloadTaskManager::createTasks(int64_t size, const std::string& xcache) {
  ContentLength = size;
  ETag = m_probedETag;
  LastModified = m_probedLastModified;
  TasksCount = static_cast<int32_t>(size / kSegmentSize);
  if (TasksCount < 1) TasksCount = 1;
  for (int32_t i = 1; i <= TasksCount; ++i) {
    auto t = std::make_unique<CDownloadTask>();
    t->TaskId.store(i);
    t->StartPos = static_cast<int64_t>(i - 1) * kSegmentSize;
    t->EndPos = i == TasksCount ? size : static_cast<int64_t>(i) * kSegmentSize - 1;
    t->DownloadedPos.store(t->StartPos);
    t->TaskStatus.store(TaskWaiting);
    t->RemotePath = m_remotePath;
    t->LocalPath = m_localPath;
    t->ContentLength = size;
    t->CdnProbe = xcache;
    addTask(std::move(t));
  }
  m_generated = true;
}

EnumErrorCode CDownloadTaskManager::generateDownloadTask(bool, const std::string& reportLabel) {
  int64_t size = 0;
  std::string xcache;
  const EnumErrorCode result = probeSize(reportLabel, size, xcache);
  if (result != EnumErrorCode::Success) return result;
  createTasks(size, xcache);
  return EnumErrorCode::Success;
}

bool CDownloadTaskManager::isTaskFileExist() const {
  return platform::OwnedFile(fopen(m_taskInfoPath.c_str(), "r")) != nullptr;
}

EnumErrorCode CDownloadTaskManager::loadDownloadTask(bool flag, const std::string& reportLabel) {
  if (!isTaskFileExist()) return generateDownloadTask(flag, reportLabel);
  readDownloadTask();
  StoredProgress check = checkDownloadTask();
  int64_t size = 0;
  std::string xcache;
  if (check == StoredProgress::SizeUnknown) {
    // No answer says nothing against the stored progress. Ask as a fresh start would;
    // when no probe answers either, the progress waits on disk for a later attempt.
    const EnumErrorCode result = probeSize(reportLabel, size, xcache);
    if (result != EnumErrorCode::Success) {
      dropStored();
      return result;
    }
    check = judgeStored(size) == StoredProgress::Valid ? checkSegments() : StoredProgress::OtherFile;
  }
  if (check == StoredProgress::Valid) {
    // Every request goes to this run's address; the stored one only told where the
    // bytes on disk came from.
    for (const std::unique_ptr<CTask>& base : m_allTasks)
      AsDownloadTask(base.get())->RemotePath = m_remotePath;
    if (!m_probedETag.empty()) ETag = m_probedETag;
    if (!m_probedLastModified.empty()) LastModified = m_probedLastModified;
    LOG(INFO) << " Load tasks from file success!";
    return EnumErrorCode::Success;
  }
  LOG(INFO) << " taskinfo file error";
  dropStored();
  if (size > 0) {
    createTasks(size, xcache);
    return EnumErrorCode::Success;
  }
  return generateDownloadTask(flag, reportLabel);
}

void CDownloadTaskManager::dropStored() {
  clearTasks();
  m_generated = false;
  ContentLength = 0;
  DownloadTime = 0;
  ETag.clear();
  LastModified.clear();
}

std::vector<CDownloadTaskManager::Progress> CDownloadTaskManager::progressSnapshot() const {
  std::vector<Progress> progress;
  progress.reserve(m_allTasks.size());
  for (const std::unique_ptr<CTask>& base : m_allTasks) {
    const CDownloadTask* t = AsDownloadTask(base.get());
    const int32_t status = t->TaskStatus.load();
    progress.push_back({status, t->DownloadedPos.load()});
  }
  return progress;
}

void CDownloadTaskManager::printTaskInfo(tinyxml2::XMLPrinter& printer,
                                         const std::vector<Progress>* progress) const {
  // Streamed element by element: no document is built, so a save costs the same memory
  // whatever the number of segments.
  auto add = [&printer](const char* name, const std::string& text) {
    printer.OpenElement(name);
    printer.PushText(text.c_str());
    printer.CloseElement();
  };
  printer.OpenElement("TaskInfo");
  add("TasksCount", std::to_string(TasksCount));
  add("ContentLength", std::to_string(ContentLength));
  add("DownloadTime", std::to_string(DownloadTime));
  // Added elements, written only when known; readers skip names they do not know.
  if (!ETag.empty()) add("ETag", ETag);
  if (!LastModified.empty()) add("LastModified", LastModified);
  size_t i = 0;
  for (const std::unique_ptr<CTask>& base : m_allTasks) {
    const CDownloadTask* t = AsDownloadTask(base.get());
    const bool fixed = progress && i < progress->size();
    printer.OpenElement("Task");
    add("StartPos", std::to_string(t->StartPos));
    add("EndPos", std::to_string(t->EndPos));
    add("DownloadedPos", std::to_string(fixed ? (*progress)[i].downloaded : t->DownloadedPos.load()));
    add("RemotePath", t->RemotePath);
    add("LocalPath", t->LocalPath);
    add("TaskStatus", std::to_string(fixed ? (*progress)[i].status : t->TaskStatus.load()));
    ++i;
    add("TaskId", std::to_string(t->TaskId.load()));
    add("RequestTimes", std::to_string(t->RequestTimes.load()));
    printer.CloseElement();
  }
  printer.CloseElement();
}

std::string CDownloadTaskManager::taskInfoText() const {
  tinyxml2::XMLPrinter printer;  // default form: indented, four blanks a level
  printTaskInfo(printer);
  return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

int CDownloadTaskManager::saveDownloadTask(FILE* data) {
  // Without tasks (an initialisation that failed) there is no progress to record, and an
  // empty file must not replace the progress an earlier run saved.
  if (allTasks().empty()) return 1;
  // The task-info file vouches for bytes in the download file: they must be on disk
  // before it says so, or a power loss leaves recorded progress with missing data.
  // So the positions recorded are those read before the sync, not bytes written since.
  const std::vector<Progress> progress = progressSnapshot();
  if (data && fdatasync(fileno(data)) != 0) return saveFailed("sync local file", errno);
  // The file is the user's progress: write it beside the old one and rename it over, so
  // that a crash or power loss mid-save leaves either the old or the new file whole.
  std::string tmp = m_taskInfoPath + ".tmp-XXXXXX";
  platform::UniqueFd fd(mkstemp(&tmp[0]));
  if (!fd) return saveFailed("create temporary file", errno);
  platform::OwnedFile f(fdopen(fd.get(), "w"));
  if (!f) {
    const int error = errno;
    fd.reset();
    unlink(tmp.c_str());
    return saveFailed("open temporary file", error);
  }
  fd.release();  // the stream owns the descriptor now
  {
    tinyxml2::XMLPrinter printer(f.get());
    printTaskInfo(printer, &progress);
  }
  const char* step = nullptr;
  errno = 0;
  if (fflush(f.get()) != 0 || ferror(f.get())) step = "write temporary file";
  else if (fsync(fileno(f.get())) != 0) step = "sync temporary file";
  int error = errno;
  if (!platform::Close(f) && !step) {
    step = "close temporary file";
    error = errno;
  }
  if (!step && rename(tmp.c_str(), m_taskInfoPath.c_str()) != 0) {
    step = "rename temporary file";
    error = errno;
  }
  if (step) {
    unlink(tmp.c_str());
    return saveFailed(step, error);
  }
  m_saveFailures.store(0);
  return 1;
}

int CDownloadTaskManager::saveFailed(const char* step, int error) {
  const int failures = m_saveFailures.fetch_add(1) + 1;
  LOG(INFO) << " [Error]: save taskinfo file failed, " << step << " error code = " << error << " ("
            << std::strerror(error) << "), " << failures << " in a row: " << m_taskInfoPath;
  return 0;
}

int CDownloadTaskManager::readDownloadTask() {
  std::string data;
  if (!platform::ReadFile(m_taskInfoPath, data)) return 1;
  parseTaskInfo(data.data(), data.size());
  return 1;
}

void CDownloadTaskManager::parseTaskInfo(const char* data, size_t size) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(data, size) != tinyxml2::XML_SUCCESS) return;
  tinyxml2::XMLElement* root = doc.FirstChildElement();
  if (!root) return;
  for (tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* name = e->Name();
    if (strcmp(name, "TasksCount") == 0) {
      e->QueryIntText(&TasksCount);
    } else if (strcmp(name, "ContentLength") == 0) {
      e->QueryInt64Text(&ContentLength);
    } else if (strcmp(name, "DownloadTime") == 0) {
      e->QueryInt64Text(&DownloadTime);
    } else if (strcmp(name, "ETag") == 0) {
      ETag = e->GetText() ? e->GetText() : "";
    } else if (strcmp(name, "LastModified") == 0) {
      LastModified = e->GetText() ? e->GetText() : "";
    } else if (strcmp(name, "Task") == 0) {
      auto t = std::make_unique<CDownloadTask>();
      for (tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const char* n = c->Name();
        int64_t v64 = 0;
        int v32 = 0;
        if (strcmp(n, "StartPos") == 0) {
          if (c->QueryInt64Text(&v64) == tinyxml2::XML_SUCCESS) t->StartPos = v64;
        } else if (strcmp(n, "EndPos") == 0) {
          if (c->QueryInt64Text(&v64) == tinyxml2::XML_SUCCESS) t->EndPos = v64;
        } else if (strcmp(n, "DownloadedPos") == 0) {
          if (c->QueryInt64Text(&v64) == tinyxml2::XML_SUCCESS) t->DownloadedPos.store(v64);
        } else if (strcmp(n, "RemotePath") == 0) {
          t->RemotePath = c->GetText() ? c->GetText() : "";
        } else if (strcmp(n, "LocalPath") == 0) {
          t->LocalPath = c->GetText() ? c->GetText() : "";
        } else if (strcmp(n, "TaskStatus") == 0) {
          if (c->QueryIntText(&v32) == tinyxml2::XML_SUCCESS) t->TaskStatus.store(v32);
        } else if (strcmp(n, "TaskId") == 0) {
          if (c->QueryIntText(&v32) == tinyxml2::XML_SUCCESS) t->TaskId.store(v32);
        }
        // RequestTimes is not carried over: a loaded task starts with no failed requests.
      }
      if (t->ContentLength == 0 && ContentLength != 0) t->ContentLength = ContentLength;
      // An unfinished segment (not the file's last) saved with its position on its last
      // byte may still lack that byte: fetch it again rather than trust it.
      if (t->TaskStatus.load() != TaskFinished && t->EndPos < ContentLength &&
          t->EndPos > t->StartPos && t->DownloadedPos.load() == t->EndPos)
        t->DownloadedPos.store(t->EndPos - 1);
      addTask(std::move(t));
    }
  }
}

StoredProgress CDownloadTaskManager::checkDownloadTask() {
  CURLcode code = CURLE_OK;
  std::string xcache;
  const int64_t size = getContentLength(code, xcache);
  if (size <= 0) return StoredProgress::SizeUnknown;
  if (judgeStored(size) != StoredProgress::Valid) return StoredProgress::OtherFile;
  return checkSegments();
}

StoredProgress CDownloadTaskManager::judgeStored(int64_t size) const {
  if (size != ContentLength) {
    LOG(INFO) << " remote size " << size << " differs from the stored " << ContentLength;
    return StoredProgress::OtherFile;
  }
  // The validators decide when both sides know one: the ETag, else Last-Modified.
  int same = 0;  // 1 the same file, -1 another one, 0 unknown
  if (!ETag.empty() && !m_probedETag.empty())
    same = ETag == m_probedETag ? 1 : -1;
  else if (!LastModified.empty() && !m_probedLastModified.empty())
    same = LastModified == m_probedLastModified ? 1 : -1;
  if (same < 0) {
    LOG(INFO) << " remote file changed: " << (ETag.empty() ? LastModified : ETag) << " -> "
              << (ETag.empty() ? m_probedLastModified : m_probedETag);
    return StoredProgress::OtherFile;
  }
  // Bytes fetched from another address are kept only when the file there is provably
  // the one they came from.
  bool moved = false;
  for (const std::unique_ptr<CTask>& base : m_allTasks)
    if (AsDownloadTask(base.get())->RemotePath != m_remotePath) moved = true;
  if (moved && same != 1) {
    LOG(INFO) << " remote address changed to " << m_remotePath
              << ", the stored progress is not known to belong to its file";
    return StoredProgress::OtherFile;
  }
  return StoredProgress::Valid;
}

StoredProgress CDownloadTaskManager::checkSegments() const {
  // Sizes the generation would not have cut into segments cannot be ours either.
  if (ContentLength <= 0 || ContentLength / kSegmentSize > std::numeric_limits<int32_t>::max())
    return StoredProgress::Inconsistent;
  int64_t expected = 0;
  for (const std::unique_ptr<CTask>& base : m_allTasks) {
    const CDownloadTask* t = AsDownloadTask(base.get());
    if (t->StartPos != (static_cast<int64_t>(t->TaskId.load()) - 1) * kSegmentSize ||
        t->StartPos != expected)
      return StoredProgress::Inconsistent;
    // A segment that ends before it starts, past the file, or whose position lies
    // outside it cannot be resumed; the file is not ours as written.
    const int64_t pos = t->DownloadedPos.load();
    if (t->EndPos < t->StartPos || t->EndPos > ContentLength || pos < t->StartPos ||
        pos > t->EndPos)
      return StoredProgress::Inconsistent;
    expected = t->EndPos + 1;
  }
  // The stored count decides how many failed requests a CDN download may make.
  if (TasksCount != static_cast<int64_t>(m_allTasks.size())) return StoredProgress::Inconsistent;
  return expected == ContentLength + 1 ? StoredProgress::Valid : StoredProgress::Inconsistent;
}

}  // namespace download
