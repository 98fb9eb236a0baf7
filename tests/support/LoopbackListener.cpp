#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

platform::UniqueFd ConnectLoopback(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // A failed or refused connect resets the handle, so callers only test the returned handle for
  // emptiness.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) fd.reset();
  return fd;
}

LoopbackListener::LoopbackListener() {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::listen(listener_.get(), 16) != 0)
    return;
  port_ = ntohs(addr.sin_port);
}

bool LoopbackListener::WaitFor(int fd, short events) const {
  pollfd p[2] = {{fd, events, 0}, {wakeRead_.get(), POLLIN, 0}};
  for (;;) {
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // A wake wins: even when `fd` became ready in the same poll, a readable pipe makes the result
    // false.
    return n > 0 && !(p[1].revents & POLLIN);
  }
}

void LoopbackListener::Wake() {
  const char c = 1;
  (void)!::write(wakeWrite_.get(), &c, 1);
}
