// A forward HTTP proxy on a free port of 127.0.0.1 that asks for a user name and password,
// for tests of what a client hands its proxy. A request in absolute form ("GET
// http://host:port/path") is passed on to its origin in origin form, with "Connection:
// close" (one request per connection, so its bytes need no parsing); CONNECT opens a
// tunnel. Only origins on this machine are reached (127.0.0.1, localhost, *.localhost).
// A request without the expected Proxy-Authorization is answered 407. Every connection
// has a thread of its own; the head of every request is recorded.
#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "platform/Owned.h"

class ForwardProxy {
 public:
  // The credentials the client must send (Basic), as they are after decoding.
  ForwardProxy(const std::string& user, const std::string& password);
  ~ForwardProxy();  // stops
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  // 0 when the proxy could not start.
  int Port() const { return listen_.Port(); }
  // "127.0.0.1:PORT".
  std::string HostAndPort() const;
  // The head of every request received (up to its blank line), in arrival order.
  std::vector<std::string> Heads() const;
  // How many requests were answered 407.
  size_t Refusals() const;
  // Closes every connection and ends every thread. Idempotent.
  void Stop();

 private:
  void Serve();
  void Handle(platform::UniqueFd client);
  // Waits until `fd` is ready for `events` or the proxy stops; false when stopping.
  bool WaitFor(int fd, short events) const;
  bool SendAll(int fd, const std::string& data) const;
  // Passes bytes both ways until both sides have finished sending (or the proxy stops).
  void Relay(int client, int origin, const std::string& clientBytes) const;

  std::string expected_;  // the Proxy-Authorization value
  LoopbackListener listen_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> heads_;
  size_t refusals_ = 0;
};
