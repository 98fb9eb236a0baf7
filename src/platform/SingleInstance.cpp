/*
 * Guards a single instance with a lock file and a Unix socket, both named through SafeName in
 * RuntimeFolder. InstanceLock::Create takes a non-blocking exclusive flock and reports another
 * holder; the kernel frees the lock with the descriptor. WindowBeacon::Listen binds a listening
 * socket and runs AcceptLoop on its own thread, which calls onRaise for each "raise\n" received.
 * FindWindow only connects; RaiseWindow connects and sends that request. Stop wakes and joins the
 * thread before removing the socket file.
 */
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

// Names become file names: anything but letters, digits, '.', '_' and '-' is replaced.
std::string SafeName(const std::string& name) {
  // Example: "my app/1" becomes "my_app_1", "" becomes "_" and ".x" becomes "_.x". The file name
  // is therefore never empty and never starts with a dot.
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
  // sun_path must hold the path and its terminating NUL, so a longer path is refused rather than
  // cut short.
  if (path.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Connects to the socket; empty when nobody answers there.
UniqueFd Connect(const std::string& path) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) return UniqueFd();
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd && connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) fd.reset();
  return fd;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE. Short sends
    // advance and repeat, and a zero return counts as failure.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads what a caller sends and closes its connection: true for a raise request. A
// finder closes without a word; a raiser sends its request. Neither may hold the
// beacon up for long.
bool ReadsRaiseRequest(UniqueFd client) {
  // Reading stops at the first newline, at 16 bytes, at end of stream or at the one-second
  // timeout. Only exactly "raise\n" counts, so "raise\nx" arriving together (7 bytes) is refused.
  timeval tv{1, 0};
  setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  char buf[16];
  size_t got = 0;
  while (got < sizeof(buf)) {
    ssize_t n = recv(client.get(), buf + got, sizeof(buf) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    if (std::memchr(buf, '\n', got)) break;
  }
  return got == sizeof(kRaiseRequest) - 1 && std::memcmp(buf, kRaiseRequest, got) == 0;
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

bool InstanceLock::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<bool>(fd_);
}

bool InstanceLock::Owned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owned_;
}

bool InstanceLock::Create(const std::string& name, bool& alreadyExisted) {
  // Close runs before mutex_ is taken, since Close takes that mutex too and std::mutex is not
  // recursive.
  Close();
  std::lock_guard<std::mutex> lock(mutex_);
  alreadyExisted = false;
  std::string path = RuntimeFolder() + SafeName(name) + ".lock";
  fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_) return false;
  while (flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // EWOULDBLOCK means another holder. owned_ stays false, so Close will only close the file and
    // not unlock it.
    alreadyExisted = errno == EWOULDBLOCK;
    return true;
  }
  owned_ = true;
  return true;
}

void InstanceLock::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fd_) return;
  if (owned_) flock(fd_.get(), LOCK_UN);
  fd_.reset();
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
  // The probe connection is closed at once, which the other beacon reads as a finder and not as a
  // raise.
  if (Connect(path)) return false;  // another window of the class is alive
  // What remains is the socket file of a window that ended without removing it.
  struct stat st;
  // lstat does not follow links, so only a socket file is removed. Anything else at that path
  // stays, and bind then fails.
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // This makes the socket file owner-only. The umask is process-wide, so it is restored right
  // after bind.
  mode_t old = umask(0077);
  int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (bound != 0 || listen(fd.get(), 8) != 0) return false;
  fd_ = std::move(fd);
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
    UniqueFd client(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The flag is checked before the accept result, so a connection accepted during Stop is closed
    // unread.
    if (stopping_) return;
    if (!client) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (ReadsRaiseRequest(std::move(client)) && onRaise_) onRaise_();
  }
}

void WindowBeacon::Stop() {
  if (!fd_) return;
  // The flag is set before shutdown, so the loop woken by it returns. The join comes before
  // fd_.reset, so the thread never uses a closed descriptor.
  stopping_ = true;
  shutdown(fd_.get(), SHUT_RDWR);  // wakes accept
  if (thread_.joinable()) thread_.join();
  fd_.reset();
  unlink(path_.c_str());
  path_.clear();
}

bool WindowBeacon::FindWindow(const std::string& className) {
  return static_cast<bool>(Connect(SocketPath(className)));
}

bool WindowBeacon::RaiseWindow(const std::string& className) {
  UniqueFd fd = Connect(SocketPath(className));
  return fd && WriteAll(fd.get(), kRaiseRequest, sizeof(kRaiseRequest) - 1);
}

}  // namespace platform
