// A bare TCP server on a free port of 127.0.0.1, for answers no HTTP library gives: the
// exact bytes a test writes (header names in any case), silence after a request, or an
// answer without end. Connections are served one at a time; the head of every request
// (up to its blank line) is recorded.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "platform/Owned.h"

class RawServer {
 public:
  enum class Mode {
    Answer,   // writes what the answer function returns for the request's head, then
              // closes the connection
    Silent,   // writes nothing; the connection stays open until the client (or Stop)
              // closes it
    Endless,  // writes the answer function's bytes, then 'x' bytes without end, until
              // the client (or Stop) closes the connection
  };
  using AnswerFn = std::function<std::string(const std::string& requestHead)>;

  explicit RawServer(Mode mode, AnswerFn answer = nullptr);
  // The same bytes for every request.
  RawServer(Mode mode, const std::string& answer);
  ~RawServer();  // stops
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // 0 when the server could not start.
  int Port() const { return listen_.Port(); }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  std::vector<std::string> Heads() const;
  // Bytes written after the answer's own bytes (Endless).
  long long FillerBytesSent() const { return filler_.load(); }
  // Closes every connection and ends the server's thread. Idempotent.
  void Stop();

 private:
  void Serve();
  void Handle(int fd);
  // Waits until `fd` is ready for `events` or the server stops; false when stopping.
  bool WaitFor(int fd, short events) const;

  Mode mode_;
  AnswerFn answer_;
  LoopbackListener listen_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::atomic<long long> filler_{0};
};
