#include "RawServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

RawServer::RawServer(Mode mode, AnswerFn answer) : mode_(mode), answer_(std::move(answer)) {
  if (listen_.Port() == 0) return;
  thread_ = std::thread([this] { Serve(); });
}

RawServer::RawServer(Mode mode, const std::string& answer)
    : RawServer(mode, [answer](const std::string&) { return answer; }) {}

RawServer::~RawServer() {
  Stop();
  // The descriptors are owned by their members and closed with them.
}

std::string RawServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(listen_.Port()) + path;
}

std::vector<std::string> RawServer::Heads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

void RawServer::Stop() {
  if (!thread_.joinable()) return;
  listen_.Wake();
  thread_.join();
}

bool RawServer::WaitFor(int fd, short events) const { return listen_.WaitFor(fd, events); }

void RawServer::Serve() {
  for (;;) {
    if (!WaitFor(listen_.Fd(), POLLIN)) return;
    platform::UniqueFd fd(::accept4(listen_.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    Handle(fd.get());
  }
}

void RawServer::Handle(int fd) {
  // The request's head: up to its blank line (a body, if any, is not read).
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!WaitFor(fd, POLLIN)) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heads_.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
  }
  auto sendAll = [&](const char* data, size_t len) {
    while (len > 0) {
      if (!WaitFor(fd, POLLOUT)) return false;
      ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  };
  if (mode_ == Mode::Silent) {
    // Until the client gives up (its side closes) or the server stops.
    while (WaitFor(fd, POLLIN)) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
    return;
  }
  const std::string answer = answer_ ? answer_(head) : std::string();
  if (!sendAll(answer.data(), answer.size())) return;
  if (mode_ == Mode::Answer) {
    ::shutdown(fd, SHUT_WR);
    // Unread request bytes would turn the close into a reset that can cost the client
    // the answer.
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    return;
  }
  const std::string filler(65536, 'x');
  while (sendAll(filler.data(), filler.size())) filler_ += static_cast<long long>(filler.size());
}
