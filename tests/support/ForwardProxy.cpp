#include "ForwardProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/Text.h"

namespace {

std::string Base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// An origin on this machine; nothing else is reached from a test.
bool LocalHost(const std::string& host) {
  const std::string suffix = ".localhost";
  return host == "127.0.0.1" || host == "localhost" ||
         (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

ForwardProxy::ForwardProxy(const std::string& user, const std::string& password)
    : expected_("Basic " + Base64(user + ":" + password)) {
  if (listen_.Port() == 0) return;
  acceptor_ = std::thread([this] { Serve(); });
}

ForwardProxy::~ForwardProxy() { Stop(); }

std::string ForwardProxy::HostAndPort() const { return "127.0.0.1:" + std::to_string(listen_.Port()); }

std::vector<std::string> ForwardProxy::Heads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

size_t ForwardProxy::Refusals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusals_;
}

void ForwardProxy::Stop() {
  if (!acceptor_.joinable()) return;
  listen_.Wake();
  acceptor_.join();
  // No connection is added once the acceptor has ended.
  for (std::thread& t : connections_) t.join();
  connections_.clear();
}

bool ForwardProxy::WaitFor(int fd, short events) const { return listen_.WaitFor(fd, events); }

bool ForwardProxy::SendAll(int fd, const std::string& data) const {
  size_t done = 0;
  while (done < data.size()) {
    if (!WaitFor(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ForwardProxy::Serve() {
  for (;;) {
    if (!WaitFor(listen_.Fd(), POLLIN)) return;
    platform::UniqueFd fd(::accept4(listen_.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, client = std::move(fd)]() mutable { Handle(std::move(client)); });
  }
}

void ForwardProxy::Handle(platform::UniqueFd client) {
  const int fd = client.get();
  std::string received;
  char buf[16384];
  size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > 65536 || !WaitFor(fd, POLLIN)) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    received.append(buf, static_cast<size_t>(n));
  }
  headEnd += 4;
  const std::string head = received.substr(0, headEnd);
  const std::string rest = received.substr(headEnd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heads_.push_back(head);
  }

  // The request line and the header lines; the proxy's own headers are not passed on.
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  std::string authorization, passedOn;
  for (size_t at = lineEnd + 2; at < headEnd - 2;) {
    const size_t next = head.find("\r\n", at);
    const std::string line = head.substr(at, next - at);
    at = next + 2;
    const size_t colon = line.find(':');
    const std::string name = platform::AsciiLower(line.substr(0, colon));
    if (name == "proxy-authorization") {
      authorization = platform::Trim(line.substr(colon + 1));
    } else if (name != "proxy-connection" && name != "connection" && name != "keep-alive") {
      passedOn += line + "\r\n";
    }
  }
  if (authorization != expected_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++refusals_;
    }
    SendAll(fd,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"vx\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }

  std::string authority, path = "/";
  if (method == "CONNECT") {
    authority = target;
  } else if (target.compare(0, 7, "http://") == 0) {
    const size_t slash = target.find('/', 7);
    authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    if (slash != std::string::npos) path = target.substr(slash);
  }
  const size_t colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
  platform::UniqueFd origin;
  if (LocalHost(host) && port > 0) origin = ConnectLoopback(port);
  if (!origin) {
    SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (method == "CONNECT") {
    if (!SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    Relay(fd, origin.get(), rest);
  } else {
    Relay(fd, origin.get(),
          method + " " + path + " " + version + "\r\n" + passedOn + "Connection: close\r\n\r\n" + rest);
  }
}

void ForwardProxy::Relay(int client, int origin, const std::string& clientBytes) const {
  if (!SendAll(origin, clientBytes)) return;
  bool clientOpen = true;
  char buf[65536];
  for (;;) {
    pollfd p[3] = {{origin, POLLIN, 0}, {clientOpen ? client : -1, POLLIN, 0}, {listen_.WakeFd(), POLLIN, 0}};
    int n = ::poll(p, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[2].revents & POLLIN)) return;
    if (p[0].revents) {
      ssize_t got = ::recv(origin, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      // The origin has finished: so has the exchange (one request, or the tunnel's end).
      if (got <= 0 || !SendAll(client, std::string(buf, static_cast<size_t>(got)))) return;
    }
    if (p[1].revents) {
      ssize_t got = ::recv(client, buf, sizeof buf, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return;
      if (got == 0) {
        clientOpen = false;
        ::shutdown(origin, SHUT_WR);
      } else if (!SendAll(origin, std::string(buf, static_cast<size_t>(got)))) {
        return;
      }
    }
  }
}
