// The download worker. One ranged GET runs through consecutive segments: the worker asks
// for its segment and the free segments after it, writes each segment's bytes as they
// come, and takes the next segment when its stream reaches it. The stream ends where a
// segment someone else holds begins.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "download/CThread.h"
#include "download/DownloadEvents.h"
#include "download/RepeatedLines.h"
#include "net/CLibcurlTool.h"
#include "platform/Owned.h"

namespace download {

class CDownloadTask;
class SegmentBoard;

class CDownloadThread : public CThread, private net::RangeSink {
 public:
  // `board` holds the download's segments; without one the worker fetches only the
  // segment it is given.
  CDownloadThread(platform::LockHandle lock, FILE* file, SegmentBoard* board = nullptr);
  ~CDownloadThread() override;

  // Fetches the current task's remaining bytes and, streaming on, those of the segments
  // after it. Always 1; the tasks' statuses tell.
  int run() override;

  // The segment the worker holds now.
  CDownloadTask* task() const;

  FILE* m_pFile;
  net::CLibcurlTool m_tool;
  SegmentBoard* m_board;

  // Why the worker ended a request itself.
  enum class End {
    None,
    Boundary,   // the next segment is someone else's: the stream stops there
    Beyond,     // the answer goes on past what was asked
    StandDown,  // another worker's answer carries the whole file
    Stop,       // the download is ending
    Refused,    // the answer is not the range asked for
  };

  // What the current request asked for and what its answer says so far; the body is
  // written only when the final answer is the asked range (or the whole file).
  struct Answer {
    int64_t from = 0, to = 0;  // the range asked for
    uint32_t askedTick = 0;    // when the request started
    long status = 0;           // status of the latest response of the chain
    int64_t rangeStart = -1;   // first byte of its Content-Range, -1 when none
    int64_t length = -1;       // its Content-Length, -1 when none
    int64_t total = -1;        // the file's size after "/" in its Content-Range, -1 when none
    std::string etag, lastModified;  // its validators, empty when none
    long long retryAfterMs = -1;  // the wait its Retry-After asks for, -1 when none
    bool checked = false;      // the body's first block passed the check
    bool whole = false;        // a 200 that carries the whole file from byte 0
    int64_t pos = 0;           // file offset of the answer's next byte
    CDownloadTask* held = nullptr;  // the segment the stream is in
    bool holding = true;       // false while a whole-file stream passes a finished segment
    int64_t written = 0;       // bytes this request put into the file
    End end = End::None;
    int32_t metId = 0;         // Boundary: the segment the stream met
    std::vector<std::string> cdnLines;  // CDN headers, traced into each segment taken
  } m_answer;

 private:
  bool OnHeaderLine(const std::string& line) override;
  size_t OnBody(const char* data, size_t len) override;
  bool KeepGoing() override;
  bool LogFailure(CURLcode code) override;
  void taskDone() override;
  void threadEnds() override;

  // Whether the worker must end what it is doing, and why.
  End quitReason() const;
  bool checkAnswer();
  // The stream has reached the end of the segment it is in: goes into the next one.
  bool moveOn();
  // The early request's stream, once the driver judged its answer: goes on as the first
  // segment's, or ends (false). With `wait`, waits for the judgement.
  bool earlyHandover(bool wait);
  // The answer carries bytes after the current position.
  bool moreExpected() const;
  // After a request that ended well: the next segment, taken for a new request.
  CDownloadTask* nextForRequest(CDownloadTask* t);
  void finish(CDownloadTask* t);
  // Lets go of an unfinished segment. A failed request counts and pauses the segment's
  // next request; a worker standing down or stopping before its request does neither.
  void letGo(CDownloadTask* t, bool failedRequest, uint32_t pauseAtLeastMs = 0);
  // A busy answer (503 or 429) with Retry-After: the source is given that time (logged).
  // Returns the wait taken, 0 for any other answer.
  uint32_t giveSourceTime(const CDownloadTask* t);
  void requestLines(CDownloadTask* t);

  // Received bytes go to the file in blocks (the transfer hands them over in pieces of a
  // few KiB): one contiguous run inside the segment held, written when it is full, when
  // the segment ends, when it has waited kBlockMs, and when the request ends. A segment's
  // position counts only bytes written.
  static constexpr size_t kBlockBytes = 512 * 1024;
  static constexpr uint32_t kBlockMs = 250;
  // Adds bytes for `t` at file offset `at`; false when a write failed.
  bool stage(CDownloadTask* t, const char* data, size_t len, int64_t at);
  bool flushBlock();
  bool blockAged() const;
  std::vector<char> m_block;
  int64_t m_blockAt = 0;
  CDownloadTask* m_blockTask = nullptr;
  uint32_t m_blockSince = 0;

  RepeatedLines m_failures;
};

class CDownloadThreadManager : public CThreadManager {
 public:
  explicit CDownloadThreadManager(const std::string& localPath);
  ~CDownloadThreadManager() override;

  // Opens (or creates) the shared file unless it is open; false when it cannot be
  // opened (logged, and told to the events).
  bool openFile();
  // Opens the shared file and starts the workers. -1 when the file cannot be opened,
  // else the number of workers started.
  int createThreads(int count) override;
  // Ends the workers, empties the lists and closes the file.
  void resetPool();

  FILE* m_pFile = nullptr;  // the shared file the workers write; owned by m_file
  std::string m_localPath;
  SegmentBoard* m_board = nullptr;  // given to the workers created after it is set
  net::SocketReserve* m_reserve = nullptr;  // likewise: connections opened ahead
  DownloadEvents* m_events = nullptr;  // hears of a file that cannot be opened (may be null)

 private:
  platform::OwnedFile m_file;
};

}  // namespace download
