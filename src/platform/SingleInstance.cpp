#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/Paths.h"

namespace platform {

namespace {

const char kRaiseRequest[] = "raise\n";

std::string WithSlash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// Names become file names: anything but letters, digits, '.', '_' and '-' is replaced.
std::string SafeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    out += ok ? c : '_';
  }
  if (out.empty() || out[0] == '.') out.insert(0, "_");
  return out;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connects to the socket; -1 when nobody answers there.
int Connect(const std::string& path) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string RuntimeFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* v = std::getenv(name);
    if (v && *v) return WithSlash(v);
  }
  return TempFolder();
}

// ---- InstanceLock -------------------------------------------------------------------

InstanceLock::~InstanceLock() { Close(); }

bool InstanceLock::Create(const std::string& name, bool& alreadyExisted) {
  Close();
  alreadyExisted = false;
  std::string path = RuntimeFolder() + SafeName(name) + ".lock";
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    alreadyExisted = errno == EWOULDBLOCK;
    return true;
  }
  owned_ = true;
  return true;
}

void InstanceLock::Close() {
  if (fd_ < 0) return;
  if (owned_) flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
  owned_ = false;
}

// ---- WindowBeacon -------------------------------------------------------------------

std::string WindowBeacon::SocketPath(const std::string& className) {
  return RuntimeFolder() + SafeName(className) + ".sock";
}

WindowBeacon::~WindowBeacon() { Stop(); }

bool WindowBeacon::Listen(const std::string& className, std::function<void()> onRaise) {
  Stop();
  std::string path = SocketPath(className);
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return false;
  int live = Connect(path);
  if (live >= 0) {
    close(live);
    return false;  // another window of the class is alive
  }
  // What remains is the socket file of a window that ended without removing it.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  mode_t old = umask(0077);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (bound != 0 || listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  onRaise_ = std::move(onRaise);
  stopping_ = false;
  thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void WindowBeacon::AcceptLoop() {
  // Close requests (SIGTERM, SIGHUP) belong to the threads that handle them.
  sigset_t closeSignals;
  sigemptyset(&closeSignals);
  sigaddset(&closeSignals, SIGTERM);
  sigaddset(&closeSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &closeSignals, nullptr);
  for (;;) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (stopping_) {
      if (client >= 0) close(client);
      return;
    }
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // A finder closes without a word; a raiser sends its request. Neither may hold
    // the beacon up for long.
    timeval tv{1, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[16];
    size_t got = 0;
    while (got < sizeof(buf)) {
      ssize_t n = recv(client, buf + got, sizeof(buf) - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (std::memchr(buf, '\n', got)) break;
    }
    close(client);
    if (got == sizeof(kRaiseRequest) - 1 && std::memcmp(buf, kRaiseRequest, got) == 0 && onRaise_)
      onRaise_();
  }
}

void WindowBeacon::Stop() {
  if (fd_ < 0) return;
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);  // wakes accept
  if (thread_.joinable()) thread_.join();
  close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
  path_.clear();
}

bool WindowBeacon::FindWindow(const std::string& className) {
  int fd = Connect(SocketPath(className));
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool WindowBeacon::RaiseWindow(const std::string& className) {
  int fd = Connect(SocketPath(className));
  if (fd < 0) return false;
  bool ok = WriteAll(fd, kRaiseRequest, sizeof(kRaiseRequest) - 1);
  close(fd);
  return ok;
}

}  // namespace platform
