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
#include "report/SingleUserLog.h"
#include "net/CurlHandles.h"
#include "platform/Owned.h"
#include "platform/Paths.h"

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

// The text from `from` up to the next "\r\n" (or the end).
std::string UpToLineEnd(const std::string& text, size_t from) {
  if (from > text.size()) return std::string();
  size_t end = text.find("\r\n", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A Location value may be relative to the address that was asked; the next probe
// needs the absolute address.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  net::CurlUrl u(curl_url());
  if (!u) return location;
  std::string result = location;
  if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) == CURLUE_OK && full) result = full;
    curl_free(full);
  }
  return result;
}

CDownloadTask* AsDownloadTask(CTask* t) { return static_cast<CDownloadTask*>(t); }

}  // namespace

void CTaskManager::addTask(CTask* task) {
  if (!task) return;
  m_allTasks.push_back(task);
  if (task->TaskStatus.load() == TaskFinished) addAssignedTask(task);
  else addPendingTask(task);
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
  for (CTask* t : m_allTasks) delete t;
  m_allTasks.clear();
  m_assignedTasks.clear();
  m_pendingTasks.clear();
  TasksCount = 0;
}

CDownloadTaskManager::CDownloadTaskManager(const std::string& remotePath,
                                           const std::string& localPath,
                                           const std::string& taskInfoPath)
    : m_remotePath(remotePath), m_localPath(localPath), m_taskInfoPath(taskInfoPath) {}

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
  CLibcurlTool tool;
  tool.m_pCurl.reset(curl_easy_init());
  int probes = 0;
  int64_t size = 0;
  for (;;) {
    char header[2001] = {0};
    long responseCode = 0;
    LOG(INFO) << "befor getContentLength GetHeader";
    code = tool.httpGet(m_remotePath.c_str(), header, responseCode);
    LOG(INFO) << "after getContentLength GetHeader";
    ++probes;
    const std::string text(header);

    size_t cachePos = text.find("CF-Cache-Status:");
    size_t rayPos = text.find("CF-RAY:");
    size_t dash = rayPos == std::string::npos ? std::string::npos : text.find('-', rayPos + 7);
    if (cachePos != std::string::npos && dash != std::string::npos) {
      std::string cache = UpToLineEnd(text, cachePos + strlen("CF-Cache-Status:"));
      std::string edge = UpToLineEnd(text, dash + 1);
      LOG(INFO) << " Cdn result: " << cache << ", " << edge;
      CSingleUserLog::Instance()->AddUserLog("Download", "3.CDNStatus", (edge + "/" + cache).c_str(),
                                             false);
    } else {
      size_t xPos = text.find("X-Cache: ");
      if (xPos != std::string::npos) {
        xcache = UpToLineEnd(text, xPos + strlen("X-Cache: "));
        LOG(INFO) << " Cdn result: " << xcache;
        CSingleUserLog::Instance()->AddUserLog("Download", "3.CDNStatus", xcache.c_str(), false);
      }
    }

    // A "Location:" header line, not the tail of "Content-Location:".
    size_t locPos = text.compare(0, 9, "Location:") == 0 ? 0 : text.find("\nLocation:");
    if (locPos != std::string::npos) {
      size_t colon = text.find(':', locPos);
      std::string target = UpToLineEnd(text, colon + 2);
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

    size_t rangePos = text.find("Content-Range:");
    size_t lengthPos = text.find("Content-Length:");
    size = 0;
    if (rangePos != std::string::npos) {
      size_t slash = text.find('/', rangePos);
      if (slash != std::string::npos) size = LeadingDigits(text.c_str() + slash + 1);
    } else if (lengthPos != std::string::npos) {
      const char* p = text.c_str() + lengthPos + strlen("Content-Length:");
      while (*p == ' ') ++p;
      size = LeadingDigits(p);
    }
    LOG(INFO) << " Get Contentlength = " << size;
    break;
  }
  return size;
}

int CDownloadTaskManager::generateDownloadTask(bool, const std::string& reportLabel) {
  std::string outcomes[5] = {"Null", "Null", "Null", "Null", "Null"};
  int64_t size = 0;
  CURLcode code = CURLE_OK;
  std::string xcache;
  for (int i = 0; i < 5; ++i) {
    size = getContentLength(code, xcache);
    // A size that cannot be cut into an int's worth of segments is not a real file.
    if (size > 0 && size / kSegmentSize > std::numeric_limits<int32_t>::max()) size = 0;
    if (size > 0) {
      outcomes[i] = "Success";
      break;
    }
    outcomes[i] = "error:" + std::to_string(static_cast<int>(code));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!reportLabel.empty()) {
    std::string text = outcomes[0] + "/" + outcomes[1] + "/" + outcomes[2] + "/" + outcomes[3] +
                       "/" + outcomes[4];
    CSingleUserLog::Instance()->AddUserLog("Other", "Download", text.c_str(), false);
    LOG(INFO) << " GetSize: " << reportLabel << ", " << text;
  }
  if (size <= 0) {
    LOG(INFO) << " [Error]: " << "Get ContentLength Fail, tried 5 times";
    return code == CURLE_TOO_MANY_REDIRECTS ? TooManyRedirects : GetContentLengthFailed;
  }
  ContentLength = size;
  TasksCount = static_cast<int32_t>(size / kSegmentSize);
  if (TasksCount < 1) TasksCount = 1;
  for (int32_t i = 1; i <= TasksCount; ++i) {
    auto* t = new CDownloadTask;
    t->TaskId.store(i);
    t->StartPos = static_cast<int64_t>(i - 1) * kSegmentSize;
    t->EndPos = i == TasksCount ? size : static_cast<int64_t>(i) * kSegmentSize - 1;
    t->DownloadedPos.store(t->StartPos);
    t->TaskStatus.store(TaskWaiting);
    t->RemotePath = m_remotePath;
    t->LocalPath = m_localPath;
    t->ContentLength = size;
    t->CdnProbe = xcache;
    addTask(t);
  }
  // The local file takes the remote size at once. Segments land at their offsets in any
  // order, so a file that grew only as far as its furthest byte would look stale to the
  // next attempt and be thrown away with its task-info file; at full size it is resumed.
  if (!m_localPath.empty() && truncate(m_localPath.c_str(), static_cast<off_t>(size)) != 0 &&
      errno != ENOENT)
    LOG(INFO) << " size local file error code = " << errno;
  return Success;
}

bool CDownloadTaskManager::isTaskFileExist() const {
  return platform::OwnedFile(fopen(m_taskInfoPath.c_str(), "r")) != nullptr;
}

int CDownloadTaskManager::loadDownloadTask(bool flag, const std::string& reportLabel) {
  if (!isTaskFileExist()) return generateDownloadTask(flag, reportLabel);
  readDownloadTask();
  if (checkDownloadTask() == 1) {
    LOG(INFO) << " Load tasks from file success!";
    return Success;
  }
  LOG(INFO) << " taskinfo file error";
  clearTasks();
  ContentLength = 0;
  DownloadTime = 0;
  return generateDownloadTask(flag, reportLabel);
}

void CDownloadTaskManager::printTaskInfo(tinyxml2::XMLPrinter& printer) const {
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
  for (CTask* base : m_allTasks) {
    const CDownloadTask* t = AsDownloadTask(base);
    printer.OpenElement("Task");
    add("StartPos", std::to_string(t->StartPos));
    add("EndPos", std::to_string(t->EndPos));
    add("DownloadedPos", std::to_string(t->DownloadedPos.load()));
    add("RemotePath", t->RemotePath);
    add("LocalPath", t->LocalPath);
    add("TaskStatus", std::to_string(t->TaskStatus.load()));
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

int CDownloadTaskManager::saveDownloadTask() {
  // Without tasks (an initialisation that failed) there is no progress to record, and an
  // empty file must not replace the progress an earlier run saved.
  if (allTasks().empty()) return 1;
  // The file is the user's progress: write it beside the old one and rename it over, so
  // that a crash or power loss mid-save leaves either the old or the new file whole.
  std::string tmp = m_taskInfoPath + ".tmp-XXXXXX";
  platform::UniqueFd fd(mkstemp(&tmp[0]));
  if (!fd) return 1;
  platform::OwnedFile f(fdopen(fd.get(), "w"));
  if (!f) {
    fd.reset();
    unlink(tmp.c_str());
    return 1;
  }
  fd.release();  // the stream owns the descriptor now
  {
    tinyxml2::XMLPrinter printer(f.get());
    printTaskInfo(printer);
  }
  const bool written = fflush(f.get()) == 0 && !ferror(f.get()) && fsync(fileno(f.get())) == 0;
  if (!platform::Close(f) || !written || rename(tmp.c_str(), m_taskInfoPath.c_str()) != 0)
    unlink(tmp.c_str());
  return 1;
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
    } else if (strcmp(name, "Task") == 0) {
      auto* t = new CDownloadTask;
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
      addTask(t);
    }
  }
}

int CDownloadTaskManager::checkDownloadTask() {
  CURLcode code = CURLE_OK;
  std::string xcache;
  if (getContentLength(code, xcache) != ContentLength) return 2;
  return checkSegments();
}

int CDownloadTaskManager::checkSegments() const {
  // Sizes the generation would not have cut into segments cannot be ours either.
  if (ContentLength <= 0 || ContentLength / kSegmentSize > std::numeric_limits<int32_t>::max())
    return 3;
  int64_t expected = 0;
  for (CTask* base : m_allTasks) {
    const CDownloadTask* t = AsDownloadTask(base);
    if (t->StartPos != (static_cast<int64_t>(t->TaskId.load()) - 1) * kSegmentSize ||
        t->StartPos != expected)
      return 3;
    // A segment that ends before it starts, past the file, or whose position lies
    // outside it cannot be resumed; the file is not ours as written.
    const int64_t pos = t->DownloadedPos.load();
    if (t->EndPos < t->StartPos || t->EndPos > ContentLength || pos < t->StartPos ||
        pos > t->EndPos)
      return 3;
    expected = t->EndPos + 1;
  }
  // The stored count decides how many failed requests a CDN download may make.
  if (TasksCount != static_cast<int64_t>(m_allTasks.size())) return 3;
  return expected == ContentLength + 1 ? 1 : 3;
}
