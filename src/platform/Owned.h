// Owners for C handles: each handle is released in one place, whatever path a
// function leaves by.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace platform {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};

// A pointer handle released by `F` (curl_easy_cleanup, BIO_free_all, ...).
template <typename T, void (*F)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, F>>;

inline void CloseFile(FILE* f) { std::fclose(f); }
inline void CloseDir(DIR* d) { closedir(d); }
inline void ClosePipe(FILE* f) { pclose(f); }

// A stdio stream; closing it flushes. Use Close() where the flush's result matters.
using OwnedFile = Owned<FILE, CloseFile>;
using OwnedDir = Owned<DIR, CloseDir>;
// The addresses getaddrinfo found.
using OwnedAddrInfo = Owned<addrinfo, freeaddrinfo>;
// A stream from popen.
using OwnedPipe = Owned<FILE, ClosePipe>;

// fclose of an owned stream, with its result (false when buffered data could not be
// written).
inline bool Close(OwnedFile& f) {
  FILE* p = f.release();
  return p == nullptr || std::fclose(p) == 0;
}

// A file descriptor, -1 when empty.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // close() with its result, for writers that must know their data reached the file.
  bool Close() {
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

// A pipe, both ends close-on-exec; false when none could be made.
inline bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

}  // namespace platform
