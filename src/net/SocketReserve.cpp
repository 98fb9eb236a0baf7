/*
 * Opens TCP connections to a URL's host on a background thread and hands them to libcurl through
 * its open-socket and socket-option callbacks. connectAll connects non-blocking sockets to the
 * first resolved address and stores each under the mutex. take gives one out only for exactly that
 * address once its handshake has finished, and records it so SocketOptions reports it connected.
 * clear joins the thread before emptying the lists.
 */
#include "net/SocketReserve.h"

#include "http/CurlHandles.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace net {

namespace {

// The host and port a request to `url` connects to when no proxy is in the way.
bool HostAndPort(const std::string& url, std::string& host, std::string& port) {
  http::CurlUrl u(curl_url());
  if (!u) return false;
  std::string scheme;
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      !http::UrlPart(u.get(), CURLUPART_SCHEME, scheme) || !http::UrlPart(u.get(), CURLUPART_HOST, host) ||
      !http::UrlPart(u.get(), CURLUPART_PORT, port, CURLU_DEFAULT_PORT))
    return false;
  // An IPv6 address comes in brackets.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return scheme == "http" || scheme == "https";
}

// The connection's handshake has completed without error, and the server has not closed
// it meanwhile (servers close connections left idle too long; before a request it has
// nothing else to say).
bool Usable(int fd) {
  pollfd p{fd, POLLOUT | POLLIN | POLLRDHUP, 0};
  // A zero timeout only samples the state. POLLOUT appears once the non-blocking connect has
  // ended, whether it succeeded or failed; SO_ERROR below tells which.
  if (poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
  if (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) return false;
  int error = 0;
  socklen_t len = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

}  // namespace

SocketReserve::~SocketReserve() { clear(); }

void SocketReserve::open(const std::string& url, int count) {
  // Joins any earlier opener and drops its leftover sockets before starting anew.
  clear();
  std::string host, port;
  if (count <= 0 || !HostAndPort(url, host, port)) return;
  m_opener = std::thread([this, host, port, count] { connectAll(host, port, count); });
}

void SocketReserve::connectAll(const std::string& host, const std::string& port, int count) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  const platform::OwnedAddrInfo owned(resolved == 0 ? found : nullptr);
  if (!owned) return;
  // Every connection goes to the first address getaddrinfo returns, so a request that libcurl
  // sends to another address gets none of them.
  const addrinfo* a = found;
  for (int i = 0; i < count; ++i) {
    platform::UniqueFd fd(socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd) break;
    const int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // EINPROGRESS is the normal answer of a non-blocking connect, and take checks the handshake
    // later. Any other failure stops opening more.
    if (connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) break;
    Held h{};
    h.fd = std::move(fd);
    std::memcpy(&h.addr, a->ai_addr, a->ai_addrlen);
    h.len = a->ai_addrlen;
    // Each socket is published as soon as it is started, so a request may take it while the rest
    // are still being opened.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.push_back(std::move(h));
  }
}

curl_socket_t SocketReserve::take(const sockaddr* addr, socklen_t len) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_held.begin(); it != m_held.end(); ++it) {
    // Both the length and the bytes must match, so the family, port and address are all the same.
    if (it->len != len || std::memcmp(&it->addr, addr, len) != 0) continue;
    platform::UniqueFd fd = std::move(it->fd);
    // The entry is removed whether or not the socket proves usable.
    m_held.erase(it);
    // One still connecting, refused or closed is of no use: the request connects on its
    // own.
    if (!Usable(fd.get())) return CURL_SOCKET_BAD;
    // Recorded so that SocketOptions, called next for this descriptor, answers already connected
    // and libcurl skips its own connect.
    m_handedOut.insert(fd.get());
    return fd.release();  // libcurl closes it
  }
  return CURL_SOCKET_BAD;
}

bool SocketReserve::handedOut(curl_socket_t fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handedOut.erase(fd) > 0;
}

void SocketReserve::clear() {
  // Joining first means the opener cannot add sockets after the lists are emptied. The destructor
  // runs this too, so the thread never outlives the reserve.
  if (m_opener.joinable()) m_opener.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held.clear();
  m_handedOut.clear();
}

curl_socket_t SocketReserve::OpenSocket(void* reserve, curlsocktype purpose, curl_sockaddr* address) {
  // Only sockets for a connection come from the reserve; other purposes, and any miss, get a fresh
  // socket with close-on-exec.
  if (purpose == CURLSOCKTYPE_IPCXN) {
    const curl_socket_t fd = static_cast<SocketReserve*>(reserve)->take(&address->addr, address->addrlen);
    if (fd != CURL_SOCKET_BAD) return fd;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int SocketReserve::SocketOptions(void* reserve, curl_socket_t fd, curlsocktype) {
  return static_cast<SocketReserve*>(reserve)->handedOut(fd) ? CURL_SOCKOPT_ALREADY_CONNECTED
                                                              : CURL_SOCKOPT_OK;
}

}  // namespace net
