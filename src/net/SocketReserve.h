// Connections opened ahead of the requests that will use them. A download first learns
// the file's size (a round trip to connect, one for the answer); its workers' connections
// are opened meanwhile, so that their first requests wait one round trip instead of two.
// A socket goes only to a request whose connection is to exactly the address it was
// opened to (not to one through a proxy, nor after a redirect to another host), and only
// once its handshake has completed.
#pragma once
#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Owned.h"

namespace net {

class SocketReserve {
 public:
  SocketReserve() = default;
  ~SocketReserve();
  SocketReserve(const SocketReserve&) = delete;
  SocketReserve& operator=(const SocketReserve&) = delete;

  // Starts opening `count` connections to the host of `url` (http or https) on a thread
  // of its own, so that the caller does not wait for the name lookup.
  void open(const std::string& url, int count);
  // A connected socket to exactly `addr`, or CURL_SOCKET_BAD; the caller owns it.
  curl_socket_t take(const sockaddr* addr, socklen_t len);
  // Whether `fd` was just handed out by take (asked once per socket).
  bool handedOut(curl_socket_t fd);
  // Closes what was not taken.
  void clear();

  // libcurl's socket callbacks for a transfer that may use the reserve (the user pointer
  // is the reserve).
  static curl_socket_t OpenSocket(void* reserve, curlsocktype purpose, curl_sockaddr* address);
  static int SocketOptions(void* reserve, curl_socket_t fd, curlsocktype purpose);

 private:
  struct Held {
    platform::UniqueFd fd;
    sockaddr_storage addr;
    socklen_t len;
  };
  void connectAll(const std::string& host, const std::string& port, int count);

  std::mutex m_mutex;
  std::vector<Held> m_held;
  std::set<curl_socket_t> m_handedOut;
  std::thread m_opener;
};

}  // namespace net
