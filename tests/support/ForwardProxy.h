// A forward HTTP proxy on a free port of 127.0.0.1 that asks for a user name and password,
// for tests of what a client hands its proxy. A request in absolute form ("GET
// http://host:port/path") is passed on to its origin in origin form, with "Connection:
// close" (one request per connection, so its bytes need no parsing); CONNECT opens a
// tunnel. Only origins on this machine are reached (127.0.0.1, localhost, *.localhost).
// A request without the expected Proxy-Authorization is answered 407 asking for the
// proxy's scheme (Basic, or Digest with MD5 and qop=auth), and the connection stays open
// for the next request. Every connection has a thread of its own; the head of every
// request and what each connection was answered are recorded.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackListener.h"
#include "platform/Owned.h"

class ForwardProxy {
 public:
  enum class Scheme { Basic, Digest };
  // What one connection carried: the target of its first request, and one letter per
  // request in order: '7' answered 407, 'p' passed on (its connection's last request).
  struct Conversation {
    std::string target;
    std::string answers;
  };

  // The credentials the client must send, as they are after decoding.
  ForwardProxy(const std::string& user, const std::string& password, Scheme scheme = Scheme::Basic);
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
  // Only requests of `method` are passed on; every other one is refused (407), its
  // credentials too. With "HEAD": the size probe passes, whenever it comes, and no GET does.
  void PassOnly(const std::string& method);
  // How many requests with the right credentials were refused that way.
  size_t RefusedCredentials() const;
  // Every connection that sent a request, in the order their first requests came.
  std::vector<Conversation> Conversations() const;
  // Closes every connection and ends every thread. Idempotent.
  void Stop();

 private:
  void Serve();
  void Handle(platform::UniqueFd client);
  // One request whose head is at the start of `received`; false when the connection ends
  // with it, true when it was refused and the next request may follow on it. `conversation`
  // is the connection's entry in conversations_ (SIZE_MAX before its first request).
  bool Exchange(int fd, std::string& received, size_t& conversation);
  // Whether a Proxy-Authorization value carries the expected credentials for this request.
  bool Authorized(const std::string& authorization, const std::string& method, const std::string& target) const;
  // The 407's challenge header line.
  std::string Challenge() const;
  // Waits until `fd` is ready for `events` or the proxy stops; false when stopping.
  bool WaitFor(int fd, short events) const;
  bool SendAll(int fd, const std::string& data) const;
  // Passes bytes both ways until both sides have finished sending (or the proxy stops).
  void Relay(int client, int origin, const std::string& clientBytes) const;

  Scheme scheme_;
  std::string user_, password_;
  std::string nonce_;  // Digest: one per proxy, random
  LoopbackListener listen_;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<std::string> heads_;
  size_t refusals_ = 0;
  std::string passOnly_;
  size_t refusedCredentials_ = 0;
  std::vector<Conversation> conversations_;
};
