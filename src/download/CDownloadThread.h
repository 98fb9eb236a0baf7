// The download worker: one ranged GET per segment task, written straight into the
// download's shared file.
#pragma once
#include <cstdint>
#include <cstdio>

#include "net/CLibcurlTool.h"
#include "platform/Owned.h"
#include "download/CThread.h"

class CDownloadTask;

class CDownloadThread : public CThread, private RangeSink {
 public:
  CDownloadThread(platform::LockHandle lock, FILE* file);
  ~CDownloadThread() override;

  // Fetches the current task's remaining bytes. Always 1; the task's status tells.
  int run() override;

  CDownloadTask* task() const;

  FILE* m_pFile;
  CLibcurlTool m_tool;

  // What the current request asked for and what its answer says so far; the body is
  // written only when the final answer is the asked range.
  struct Answer {
    int64_t from = 0, to = 0;       // the range asked for
    long status = 0;                // status of the latest response of the chain
    int64_t rangeStart = -1;        // first byte of its Content-Range, -1 when none
    bool checked = false;           // the body's first block passed the check
    // DownloadedPos equal to EndPos is ambiguous for a segment whose EndPos is its last
    // byte: either that byte is on disk (a block reached past it) or the blocks ended
    // just before it. These tell the two apart within one request.
    bool lastByteWritten = false;
    bool lastByteMissing = false;
  } m_answer;

 private:
  // The ranged GET's answer: the status and range of each response are followed, the
  // CDN headers recorded, and the body written at its offset when the answer fits.
  bool OnHeaderLine(const std::string& line) override;
  size_t OnBody(const char* data, size_t len) override;
};

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(const std::string& localPath);
  ~CDownloadThreadManager() override;

  // Opens the shared file and starts the workers. -1 when the file cannot be opened,
  // else the number of workers started.
  int createThreads(int count) override;
  // Ends the workers, empties the lists and closes the file.
  void resetPool();

  FILE* m_pFile = nullptr;  // the shared file the workers write; owned by m_file
  std::string m_localPath;

 private:
  platform::OwnedFile m_file;
};
