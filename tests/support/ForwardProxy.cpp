/*
 * Runs an acceptor thread on the loopback listener and gives each accepted connection a thread of
 * its own, which reads request heads one at a time and records each one. It checks the
 * Proxy-Authorization against the Basic or Digest credentials, then either answers 407 and waits
 * for the next request on the same connection, or connects to a local origin and relays bytes
 * until that exchange ends. The records, counters and the PassOnly method are shared across
 * threads under mutex_. Stop wakes the listener, which ends the acceptor and every WaitFor and
 * Relay, then joins every thread.
 */
#include "ForwardProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <utility>

#include "platform/Text.h"

namespace {

std::string Base64(const std::string& text) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes (the last group padded) and a
  // terminating NUL, so the buffer holds that NUL and the resize drops it; "u:p" gets 5 bytes and
  // n is 4.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Md5Hex(const std::string& text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // A failed digest yields an empty string.
  if (EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr) != 1) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two lowercase hex digits, high nibble first, so an MD5 gives 32
  // characters.
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// The name=value and name="value" parameters of a Digest authorization, names in lower case.
std::map<std::string, std::string> DigestParams(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  // Pairs are split at commas; `username="a\"b", nc=00000001` gives username → a"b and nc →
  // 00000001.
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
    const size_t eq = text.find('=', at);
    if (eq == std::string::npos) break;
    const std::string name = platform::AsciiLower(platform::Trim(text.substr(at, eq - at)));
    std::string value;
    at = eq + 1;
    // In a quoted value a backslash keeps the next character as it is, and the ++at after the loop
    // steps over the closing quote.
    if (at < text.size() && text[at] == '"') {
      for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) ++at;
        value += text[at];
      }
      ++at;
    } else {
      const size_t comma = text.find(',', at);
      value = platform::Trim(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      at = comma == std::string::npos ? text.size() : comma;
    }
    // A repeated name keeps its last value.
    out[name] = value;
  }
  return out;
}

// An origin on this machine; nothing else is reached from a test.
bool LocalHost(const std::string& host) {
  // "a.localhost" matches, but ".localhost" alone does not, because the host must be longer than
  // the suffix.
  const std::string suffix = ".localhost";
  return host == "127.0.0.1" || host == "localhost" ||
         (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0);
}

}  // namespace

ForwardProxy::ForwardProxy(const std::string& user, const std::string& password, Scheme scheme)
    : scheme_(scheme), user_(user), password_(password) {
  std::random_device random;
  // Four 8-digit pieces of MD5s of random numbers give a 32-character nonce.
  for (int i = 0; i < 4; ++i) nonce_ += Md5Hex(std::to_string(random())).substr(0, 8);
  // With port 0 no acceptor thread starts, so Stop finds nothing joinable and returns at once.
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

std::vector<ForwardProxy::Conversation> ForwardProxy::Conversations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return conversations_;
}

std::string ForwardProxy::Challenge() const {
  if (scheme_ == Scheme::Basic) return "Proxy-Authenticate: Basic realm=\"vx\"\r\n";
  return "Proxy-Authenticate: Digest realm=\"vx\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce_ + "\"\r\n";
}

bool ForwardProxy::Authorized(const std::string& authorization, const std::string& method,
                              const std::string& target) const {
  // Basic compares the whole header value exactly, including the case of "Basic".
  if (scheme_ == Scheme::Basic) return authorization == "Basic " + Base64(user_ + ":" + password_);
  // Only the Digest scheme name is compared without case.
  if (platform::AsciiLower(authorization.substr(0, 7)) != "digest ") return false;
  std::map<std::string, std::string> p = DigestParams(authorization.substr(7));
  // The request's target, or (as libcurl sends it) its path alone.
  const size_t slash = target.compare(0, 7, "http://") == 0 ? target.find('/', 7) : std::string::npos;
  const bool uri = p["uri"] == target || (slash != std::string::npos && p["uri"] == target.substr(slash));
  // nc and cnonce only need to be present; any non-empty values go into the hash below.
  if (p["username"] != user_ || p["realm"] != "vx" || p["nonce"] != nonce_ || !uri || p["qop"] != "auth" ||
      p["nc"].empty() || p["cnonce"].empty())
    return false;
  // The algorithm parameter may be left out; when present it must be MD5 in any case.
  if (p.count("algorithm") && platform::AsciiLower(p["algorithm"]) != "md5") return false;
  // The expected response is MD5(HA1:nonce:nc:cnonce:auth:HA2), with HA1 over user:realm:password
  // and HA2 over method:uri. It is hashed with the uri the client sent, which has already been
  // checked against the target.
  const std::string ha1 = Md5Hex(user_ + ":vx:" + password_);
  const std::string ha2 = Md5Hex(method + ":" + p["uri"]);
  return p["response"] == Md5Hex(ha1 + ":" + nonce_ + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
}

void ForwardProxy::Stop() {
  // Not joinable before a start or after a first Stop, which is what makes a second call do
  // nothing.
  if (!acceptor_.joinable()) return;
  // Waking makes the acceptor's WaitFor return false; connection threads waiting in WaitFor or
  // Relay see the same wake and end.
  listen_.Wake();
  acceptor_.join();
  // No connection is added once the acceptor has ended.
  for (std::thread& t : connections_) t.join();
  // Cleared so a later Stop has no threads left to join.
  connections_.clear();
}

bool ForwardProxy::WaitFor(int fd, short events) const { return listen_.WaitFor(fd, events); }

bool ForwardProxy::SendAll(int fd, const std::string& data) const {
  size_t done = 0;
  while (done < data.size()) {
    // Each partial send resumes at `done`. MSG_NOSIGNAL makes a peer that has closed return an
    // error instead of raising SIGPIPE.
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
    // False means the proxy is stopping, which ends the acceptor thread.
    if (!WaitFor(listen_.Fd(), POLLIN)) return;
    platform::UniqueFd fd(::accept4(listen_.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    // A failed accept is skipped and the loop waits again.
    if (!fd) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // The descriptor moves into the thread, so each connection is closed when its Handle returns.
    connections_.emplace_back([this, client = std::move(fd)]() mutable { Handle(std::move(client)); });
  }
}

void ForwardProxy::Handle(platform::UniqueFd client) {
  // `received` carries any bytes past one request into the next Exchange. `conversation` starts at
  // SIZE_MAX so the first request creates the connection's entry.
  std::string received;
  size_t conversation = SIZE_MAX;
  // A refused request leaves the connection open for the next one, as a proxy that
  // negotiates its scheme does.
  while (Exchange(client.get(), received, conversation)) {
  }
}

bool ForwardProxy::Exchange(int fd, std::string& received, size_t& conversation) {
  char buf[16384];
  size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    // A head growing past 65536 bytes without its blank line ends the connection.
    if (received.size() > 65536 || !WaitFor(fd, POLLIN)) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    received.append(buf, static_cast<size_t>(n));
  }
  // headEnd now points past the blank line, and `rest` holds whatever body or later bytes arrived
  // with the head.
  headEnd += 4;
  const std::string head = received.substr(0, headEnd);
  std::string rest = received.substr(headEnd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The head is recorded before any check, so malformed and refused requests also appear in
    // Heads().
    heads_.push_back(head);
  }

  // The request line and the header lines; the proxy's own headers are not passed on.
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) {
    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  const std::string method = requestLine.substr(0, sp1);
  const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  std::string authorization, passedOn;
  size_t bodyLength = 0;
  // The loop stops at headEnd - 2, the CRLF of the blank line, so every header line is visited
  // once.
  for (size_t at = lineEnd + 2; at < headEnd - 2;) {
    const size_t next = head.find("\r\n", at);
    const std::string line = head.substr(at, next - at);
    at = next + 2;
    const size_t colon = line.find(':');
    const std::string name = platform::AsciiLower(line.substr(0, colon));
    // The length is only used to skip a refused request's body; a body that is passed on flows
    // through Relay.
    if (name == "content-length") bodyLength = static_cast<size_t>(std::atoll(line.c_str() + colon + 1));
    if (name == "proxy-authorization") {
      authorization = platform::Trim(line.substr(colon + 1));
    } else if (name != "proxy-connection" && name != "connection" && name != "keep-alive") {
      passedOn += line + "\r\n";
    }
  }
  bool authorized = Authorized(authorization, method, target);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Correct credentials on a request of another method are turned into a refusal and counted
    // apart from wrong credentials.
    if (authorized && !passOnly_.empty() && method != passOnly_) {
      authorized = false;
      ++refusedCredentials_;
    }
    if (conversation == SIZE_MAX) {
      // The connection's entry takes the next index, so entries follow the order of first
      // requests.
      conversation = conversations_.size();
      conversations_.push_back({target, std::string()});
    }
    conversations_[conversation].answers += authorized ? 'p' : '7';
    if (!authorized) ++refusals_;
  }
  if (!authorized) {
    // The refused request's body is read and dropped; what follows is the next request.
    while (rest.size() < bodyLength) {
      if (!WaitFor(fd, POLLIN)) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.append(buf, static_cast<size_t>(n));
    }
    // Bytes after the dropped body stay in `received` as the start of the next request.
    received = rest.substr(bodyLength);
    // True when the 407 went out, so Handle reads the next request on this connection.
    return SendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n" + Challenge() + "Content-Length: 0\r\n\r\n");
  }

  std::string authority, path = "/";
  if (method == "CONNECT") {
    authority = target;
  } else if (target.compare(0, 7, "http://") == 0) {
    const size_t slash = target.find('/', 7);
    authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
    if (slash != std::string::npos) path = target.substr(slash);
  }
  // The port follows the last colon, and without a colon it is 80; "localhost:8443" gives host
  // localhost and port 8443.
  const size_t colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const int port = colon == std::string::npos ? 80 : std::atoi(authority.c_str() + colon + 1);
  platform::UniqueFd origin;
  // Only local host names with a positive port are connected to; every other target gets a 502.
  if (LocalHost(host) && port > 0) origin = ConnectLoopback(port);
  if (!origin) {
    SendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  if (method == "CONNECT") {
    // After the 200, any bytes that came after the CONNECT head are the first to reach the origin.
    if (SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) Relay(fd, origin.get(), rest);
  } else {
    // The request is rebuilt in origin form, followed by the kept headers, "Connection: close" and
    // any body bytes already read; the rest of the body comes through Relay.
    Relay(fd, origin.get(),
          method + " " + path + " " + version + "\r\n" + passedOn + "Connection: close\r\n\r\n" + rest);
  }
  // A passed-on request always ends its connection once the relay finishes.
  return false;
}

void ForwardProxy::Relay(int client, int origin, const std::string& clientBytes) const {
  // The bytes already held for the origin go first, before any polling.
  if (!SendAll(origin, clientBytes)) return;
  bool clientOpen = true;
  char buf[65536];
  for (;;) {
    // Once the client has finished, its slot is -1, which poll ignores. The third slot is the wake
    // descriptor, so Stop ends a relay that is blocked here.
    pollfd p[3] = {{origin, POLLIN, 0}, {clientOpen ? client : -1, POLLIN, 0}, {listen_.WakeFd(), POLLIN, 0}};
    int n = ::poll(p, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[2].revents & POLLIN)) return;
    // Any event, including hang-up or error, leads to a recv, whose 0 or error ends the relay.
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
      // The client's end of sending is passed to the origin as a write shutdown, and the origin's
      // answer is still read.
      if (got == 0) {
        clientOpen = false;
        ::shutdown(origin, SHUT_WR);
      } else if (!SendAll(origin, std::string(buf, static_cast<size_t>(got)))) {
        return;
      }
    }
  }
}

void ForwardProxy::PassOnly(const std::string& method) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Applies to requests checked from now on; the empty default passes every method.
  passOnly_ = method;
}

size_t ForwardProxy::RefusedCredentials() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusedCredentials_;
}
