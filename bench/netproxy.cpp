// vxnetproxy: a TCP relay on 127.0.0.1 that makes a local file server look like one
// across a network, since this machine's kernel has no traffic shaping to do it.
//
//   vxnetproxy --listen PORT --target HOST:PORT [--rtt-ms N] [--rate BYTES_PER_SEC]
//              [--window BYTES] [--ttfb-log FILE]
//
// Every accepted connection gets its own connection to the target. Each direction is a
// delay line: the bytes of every read leave for the other side rtt/2 after they were read,
// so a full pipe keeps its throughput and only the turn-around of a request costs the round
// trip. A new connection's first bytes leave one round trip later still, as after a TCP
// handshake (the local accept itself is immediate). The server-to-client direction of
// each connection is held to --rate by a token bucket that lives as long as the
// connection, so a client sending request after request on one connection never gets more
// than the rate (0: no limit). The bucket holds 10 ms of the rate after idling; a
// connection whose bytes were waiting only for the relay's own late turn (it shares the
// processors with the tools measured) may catch up to half a second of the rate. --window caps the bytes held per direction of a connection:
// the path's bandwidth-delay product cannot exceed it. A rated direction holds at most
// about twice what the rate fills in half a round trip: the bytes in flight plus as much
// again queued at the bottleneck.
// The chosen port is printed on standard output as one line (useful with --listen 0).
// --ttfb-log appends "accept NANOS" when a connection is accepted and "get-byte NANOS" when
// the first answer byte of a connection whose first request is a GET leaves for the client
// (monotonic clock): a tool's time to its first byte is the span from its first accept to
// its first get-byte, whatever it asked before (a HEAD probe's answer is not counted).
//
// One thread, edge-triggered epoll, a growable ring per direction (rings of closed
// connections are kept for new ones: fresh pages are the dearest part of a short
// connection) and one timerfd for the earliest release or refill across all connections.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Owned.h"

namespace {

using Nanos = int64_t;
constexpr Nanos kSecond = 1000000000;
constexpr size_t kFirstRing = 256 * 1024;
constexpr int kRounds = 16;  // read-write rounds of one connection per turn

Nanos Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

struct Options {
  int listenPort = -1;
  std::string targetHost, targetPort;
  Nanos oneWay = 0;         // half the round trip
  uint64_t rate = 0;        // bytes per second, server to client; 0 = no limit
  size_t window = 16u << 20;
  std::string ttfbLog;
};

struct Conn;

// One socket of a relayed pair. `readable`/`writable` remember the last edge until a call
// answers EAGAIN.
struct Endpoint {
  enum Kind { kListener, kTimer, kClient, kServer } kind;
  Conn* conn = nullptr;
  platform::UniqueFd fd{};
  bool connected = true;
  bool readable = false, writable = false;
};

// Ring buffers of finished connections and outgrown rings, by size, up to kPoolBytes.
class RingPool {
 public:
  static constexpr size_t kPoolBytes = 64u << 20;
  std::unique_ptr<char[]> Take(size_t size) {
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      if (it->first == size) {
        std::unique_ptr<char[]> r = std::move(it->second);
        spare_.erase(it);
        held_ -= size;
        return r;
      }
    }
    return std::unique_ptr<char[]>(new char[size]);
  }
  void Give(size_t size, std::unique_ptr<char[]> ring) {
    if (!ring || held_ + size > kPoolBytes) return;
    held_ += size;
    spare_.emplace_back(size, std::move(ring));
  }

 private:
  std::vector<std::pair<size_t, std::unique_ptr<char[]>>> spare_;
  size_t held_ = 0;
};

// Bytes read from one side and not yet written to the other. `in` and `out` count every
// byte ever read and written; the ring holds [out, in), and [out, released) may leave now.
struct Lane {
  std::unique_ptr<char[]> ring;
  size_t cap = 0;  // a power of two
  uint64_t in = 0, out = 0, released = 0;
  std::deque<std::pair<uint64_t, Nanos>> stamps;  // end of a read, when it may leave
  Nanos sentFrom = 0;  // bytes read earlier count as sent at this time
  bool eof = false, shut = false;
  Nanos eofDue = 0;
  // Token bucket (only on a rated lane). `backlogged`: at the last refill the lane had
  // released bytes and a writable receiver, so only the rate held them back.
  double tokens = 0;
  Nanos refilled = 0;
  bool backlogged = false;

  size_t Held() const { return static_cast<size_t>(in - out); }
  size_t Free() const { return cap - Held(); }

  void Release(Nanos now) {
    while (!stamps.empty() && stamps.front().second <= now) {
      released = stamps.front().first;
      stamps.pop_front();
    }
  }

  void Grow(size_t limit, RingPool& pool) {
    const size_t ncap = cap == 0 ? kFirstRing : cap * 2;
    if (ncap > limit) return;
    std::unique_ptr<char[]> nring = pool.Take(ncap);
    for (uint64_t o = out; o < in;) {
      const size_t so = o & (cap - 1), sn = o & (ncap - 1);
      const size_t n = std::min<uint64_t>({in - o, cap - so, ncap - sn});
      std::memcpy(nring.get() + sn, ring.get() + so, n);
      o += n;
    }
    pool.Give(cap, std::move(ring));
    ring = std::move(nring);
    cap = ncap;
  }

  // The free part of the ring (up to two pieces) and the held part from `out` (up to `n`).
  int FreeIov(iovec* iov) {
    const size_t tail = in & (cap - 1), free = Free();
    const size_t first = std::min(free, cap - tail);
    iov[0] = {ring.get() + tail, first};
    if (free == first) return 1;
    iov[1] = {ring.get(), free - first};
    return 2;
  }
  int HeldIov(iovec* iov, size_t n) {
    const size_t head = out & (cap - 1);
    const size_t first = std::min(n, cap - head);
    iov[0] = {ring.get() + head, first};
    if (n == first) return 1;
    iov[1] = {ring.get(), n - first};
    return 2;
  }
};

struct Conn {
  Endpoint client{Endpoint::kClient}, server{Endpoint::kServer};
  Lane up, down;  // client to server, server to client
  Nanos scheduled = -1;
  bool dirty = false;
  // --ttfb-log: the first request's method is known (get: it is a GET), its first answer
  // byte logged.
  bool methodKnown = false, get = false, answered = false;
};

class Relay {
 public:
  explicit Relay(const Options& o) : opt_(o) {
    if (!opt_.ttfbLog.empty()) {
      ttfb_.reset(std::fopen(opt_.ttfbLog.c_str(), "a"));
      if (!ttfb_) std::fprintf(stderr, "vxnetproxy: %s: %s\n", opt_.ttfbLog.c_str(), std::strerror(errno));
    }
    downLimit_ = opt_.window;
    if (opt_.rate) {
      burst_ = std::max(16384.0, opt_.rate / 100.0);  // 10 ms of the rate after idling
      // A backlogged lane whose turn came late (the relay shares the processors with the
      // tools it measures) may catch up to half a second: a shaper on a real path keeps
      // its rate whatever the scheduling of this process.
      catchUp_ = std::max(burst_, opt_.rate / 2.0);
      quantum_ = burst_ / 2;
      const double need = 2 * (static_cast<double>(opt_.rate) * opt_.oneWay / kSecond + burst_);
      size_t p = kFirstRing;
      while (p < need && p < opt_.window) p *= 2;
      downLimit_ = p;
    }
  }

  int Run(platform::UniqueFd listenFd, const addrinfo* target) {
    target_ = target;
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    timer_.fd.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (ep_ < 0 || !timer_.fd) return Fail("epoll/timerfd");
    listener_.fd = std::move(listenFd);
    if (!Watch(listener_, EPOLLIN) || !Watch(timer_, EPOLLIN)) return Fail("epoll_ctl");

    std::vector<epoll_event> events(256);
    std::vector<Conn*> dirty, again;
    for (;;) {
      const int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()),
                               again.empty() ? -1 : 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail("epoll_wait");
      }
      const Nanos now = Now();
      for (Conn* c : again) Mark(c, dirty);
      again.clear();
      for (int i = 0; i < n; ++i) {
        auto* e = static_cast<Endpoint*>(events[i].data.ptr);
        const uint32_t ev = events[i].events;
        if (e->kind == Endpoint::kListener) {
          Accept(now, dirty);
          continue;
        }
        if (e->kind == Endpoint::kTimer) {
          uint64_t expirations;
          if (read(timer_.fd.get(), &expirations, sizeof expirations) < 0 && errno != EAGAIN) {
            return Fail("timerfd");
          }
          armed_ = -1;
          continue;
        }
        if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) e->readable = true;
        if (ev & (EPOLLOUT | EPOLLHUP | EPOLLERR)) e->writable = true;
        Mark(e->conn, dirty);
      }
      while (!due_.empty() && due_.begin()->first <= now) {
        Conn* c = due_.begin()->second;
        due_.erase(due_.begin());
        c->scheduled = -1;
        Mark(c, dirty);
      }
      for (Conn* c : dirty) {
        c->dirty = false;
        Nanos at = now;
        bool busy = false;
        if (!Pump(*c, at, busy)) {
          Close(c);
          continue;
        }
        if (busy) again.push_back(c);
        Schedule(*c, NextDeadline(*c, at));
      }
      dirty.clear();
      Arm();
    }
  }

 private:
  static int Fail(const char* what) {
    std::fprintf(stderr, "vxnetproxy: %s: %s\n", what, std::strerror(errno));
    return 1;
  }

  bool Watch(Endpoint& e, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = &e;
    return epoll_ctl(ep_, EPOLL_CTL_ADD, e.fd.get(), &ev) == 0;
  }

  static void Mark(Conn* c, std::vector<Conn*>& dirty) {
    if (!c->dirty) {
      c->dirty = true;
      dirty.push_back(c);
    }
  }

  void Accept(Nanos now, std::vector<Conn*>& dirty) {
    for (;;) {
      platform::UniqueFd fd(accept4(listener_.fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) Fail("accept");
        return;
      }
      platform::UniqueFd up(socket(target_->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!up) {
        Fail("socket");
        continue;
      }
      const int one = 1;
      setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      setsockopt(up.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto* c = new Conn;
      c->client.conn = c->server.conn = c;
      c->client.fd = std::move(fd);
      c->server.fd = std::move(up);
      c->up.sentFrom = now + 2 * opt_.oneWay;  // the handshake's round trip
      c->down.tokens = burst_;
      c->down.refilled = now;
      if (connect(c->server.fd.get(), target_->ai_addr, target_->ai_addrlen) != 0 && errno != EINPROGRESS) {
        Fail("connect");
        Close(c);
        continue;
      }
      c->server.connected = false;  // known once the socket turns writable
      Note("accept", now);
      if (!Watch(c->client, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET) ||
          !Watch(c->server, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET)) {
        Fail("epoll_ctl");
        Close(c);
        continue;
      }
      Mark(c, dirty);
    }
  }

  // Moves what can move in both directions, a few reads and writes at a time so that a
  // busy connection neither starves the others nor delays its own releases; `busy` when
  // there may be more to move at once. False when the connection is over.
  bool Pump(Conn& c, Nanos& now, bool& busy) {
    if (!c.server.connected && c.server.writable) {
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(c.server.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        errno = err;
        Fail("connect to target");
        return false;
      }
      c.server.connected = true;
    }
    if (!c.server.connected) c.server.readable = false;  // an early edge means nothing yet
    for (int round = 0; round < kRounds; ++round) {
      now = Now();
      bool moved = false;
      if (!Move(c.up, c.client, c.server, false, opt_.window, now, moved)) return false;
      if (!Move(c.down, c.server, c.client, opt_.rate != 0, downLimit_, now, moved)) return false;
      if (ttfb_) Observe(c);
      if (!moved) return !(c.up.shut && c.down.shut);
    }
    busy = true;
    return !(c.up.shut && c.down.shut);
  }

  // Whether the ring has room for a read, growing it while it holds bytes in flight.
  bool Room(Lane& l, size_t limit, Nanos now) {
    if (l.Free() != 0) return true;
    // A ring full of bytes the other side is slow to take is back-pressure and stays as is.
    l.Release(now);
    if (l.stamps.empty() && l.cap != 0) return false;
    l.Grow(limit, pool_);
    return l.Free() != 0;
  }

  bool Move(Lane& l, Endpoint& src, Endpoint& dst, bool rated, size_t limit, Nanos now,
            bool& moved) {
    l.Release(now);
    const Nanos due = std::max(now, l.sentFrom) + opt_.oneWay;
    if (src.connected && src.readable && !l.eof && Room(l, limit, now)) {
      iovec iov[2];
      const int cnt = l.FreeIov(iov);
      const ssize_t n = readv(src.fd.get(), iov, cnt);
      if (n > 0) {
        l.in += static_cast<uint64_t>(n);
        if (!l.stamps.empty() && l.stamps.back().second == due)
          l.stamps.back().first = l.in;
        else
          l.stamps.emplace_back(l.in, due);
        moved = true;
      } else if (n == 0) {
        l.eof = true;
        l.eofDue = due;
        moved = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        src.readable = false;
      } else if (errno == EINTR) {
        moved = true;  // try again in the next round
      } else {
        return false;
      }
    }
    l.Release(now);
    while (dst.connected && dst.writable && l.released > l.out) {
      size_t want = static_cast<size_t>(l.released - l.out);
      if (rated) {
        Refill(l, now);
        if (l.tokens < std::min<double>(static_cast<double>(want), quantum_)) break;
        want = std::min(want, static_cast<size_t>(l.tokens));
      }
      iovec iov[2];
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(l.HeldIov(iov, want));
      const ssize_t n = sendmsg(dst.fd.get(), &msg, MSG_NOSIGNAL);
      if (n > 0) {
        l.out += static_cast<uint64_t>(n);
        if (rated) l.tokens -= static_cast<double>(n);
        moved = true;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        dst.writable = false;
      } else if (n < 0 && errno != EINTR) {
        return false;
      }
    }
    if (rated) l.backlogged = dst.writable && l.released > l.out;
    if (l.eof && !l.shut && l.out == l.in && now >= l.eofDue && dst.connected) {
      shutdown(dst.fd.get(), SHUT_WR);
      l.shut = true;
      moved = true;
    }
    return true;
  }

  void Note(const char* what, Nanos at) {
    if (!ttfb_) return;
    std::fprintf(ttfb_.get(), "%s %lld\n", what, static_cast<long long>(at));
    std::fflush(ttfb_.get());
  }

  // --ttfb-log: the first request's method from its first bytes (still at the ring's
  // start: nothing has wrapped yet), then the first answer byte sent to a GET.
  void Observe(Conn& c) {
    if (!c.methodKnown && c.up.in >= 4) {
      c.methodKnown = true;
      c.get = std::memcmp(c.up.ring.get(), "GET ", 4) == 0;
    }
    if (c.get && !c.answered && c.down.out > 0) {
      c.answered = true;
      Note("get-byte", Now());
    }
  }

  void Refill(Lane& l, Nanos now) {
    // Time passing fills the bucket up to its cap; tokens won while backlogged stay until
    // used, so a late turn is made up once the bytes are there.
    const double cap = l.backlogged ? catchUp_ : burst_;
    const double filled =
        l.tokens + static_cast<double>(opt_.rate) * static_cast<double>(now - l.refilled) / kSecond;
    l.tokens = std::min(filled, std::max(l.tokens, cap));
    l.refilled = now;
  }

  // The earliest time after `now` something of this connection may move without a socket
  // event: the next read's release, enough tokens for the next write, a delayed end of
  // stream. What is already due waits for a socket event, never for the timer.
  Nanos NextDeadline(Conn& c, Nanos now) const {
    Nanos next = -1;
    auto consider = [&next, now](Nanos t) {
      if (t > now && (next < 0 || t < next)) next = t;
    };
    for (Lane* l : {&c.up, &c.down}) {
      if (!l->stamps.empty()) consider(l->stamps.front().second);
      if (l->eof && !l->shut) consider(l->eofDue);
    }
    const Lane& d = c.down;
    if (opt_.rate && c.client.writable && d.released > d.out) {
      const double need = std::min<double>(static_cast<double>(d.released - d.out), quantum_);
      if (d.tokens < need)
        consider(d.refilled + static_cast<Nanos>((need - d.tokens) * kSecond / opt_.rate) + 1);
    }
    return next;
  }

  void Schedule(Conn& c, Nanos when) {
    if (c.scheduled == when) return;
    if (c.scheduled >= 0) due_.erase({c.scheduled, &c});
    c.scheduled = when;
    if (when >= 0) due_.insert({when, &c});
  }

  void Arm() {
    const Nanos next = due_.empty() ? -1 : due_.begin()->first;
    if (next == armed_ || next < 0) return;
    itimerspec its{};
    its.it_value.tv_sec = next / kSecond;
    its.it_value.tv_nsec = next % kSecond;
    if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0) its.it_value.tv_nsec = 1;
    timerfd_settime(timer_.fd.get(), TFD_TIMER_ABSTIME, &its, nullptr);
    armed_ = next;
  }

  void Close(Conn* c) {
    Schedule(*c, -1);
    pool_.Give(c->up.cap, std::move(c->up.ring));
    pool_.Give(c->down.cap, std::move(c->down.ring));
    delete c;
  }

  const Options opt_;
  const addrinfo* target_ = nullptr;
  double burst_ = 0, quantum_ = 0, catchUp_ = 0;
  size_t downLimit_ = 0;  // ring limit of the server-to-client direction
  RingPool pool_;
  int ep_ = -1;
  Endpoint listener_{Endpoint::kListener}, timer_{Endpoint::kTimer};
  std::set<std::pair<Nanos, Conn*>> due_;
  Nanos armed_ = -1;
  platform::OwnedFile ttfb_;  // --ttfb-log, open for the relay's life
};

[[noreturn]] void Usage(const char* why) {
  if (why) std::fprintf(stderr, "vxnetproxy: %s\n", why);
  std::fprintf(stderr,
               "usage: vxnetproxy --listen PORT --target HOST:PORT [--rtt-ms N] "
               "[--rate BYTES_PER_SEC] [--window BYTES] [--ttfb-log FILE]\n");
  std::exit(2);
}

uint64_t Number(const char* text, uint64_t max, const char* what) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (!*text || *end || errno || text[0] == '-' || v > max) {
    std::fprintf(stderr, "vxnetproxy: %s: not a number from 0 to %llu: %s\n", what,
                 static_cast<unsigned long long>(max), text);
    std::exit(2);
  }
  return v;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage(("missing value after " + a).c_str());
    const char* v = argv[++i];
    if (a == "--listen") {
      o.listenPort = static_cast<int>(Number(v, 65535, "--listen"));
    } else if (a == "--target") {
      const std::string t = v;
      const size_t colon = t.rfind(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == t.size())
        Usage("--target wants HOST:PORT");
      o.targetHost = t.substr(0, colon);
      if (o.targetHost.size() > 2 && o.targetHost.front() == '[' && o.targetHost.back() == ']')
        o.targetHost = o.targetHost.substr(1, o.targetHost.size() - 2);
      o.targetPort = std::to_string(Number(t.c_str() + colon + 1, 65535, "--target port"));
    } else if (a == "--rtt-ms") {
      o.oneWay = static_cast<Nanos>(Number(v, 60000, "--rtt-ms")) * 1000000 / 2;
    } else if (a == "--rate") {
      o.rate = Number(v, uint64_t{1} << 40, "--rate");
    } else if (a == "--ttfb-log") {
      o.ttfbLog = v;
    } else if (a == "--window") {
      const uint64_t w = Number(v, uint64_t{1} << 30, "--window");
      if (w < kFirstRing) Usage("--window is at least 262144");
      size_t p = kFirstRing;  // the ring doubles, so the cap is a power of two
      while (p < w) p *= 2;
      o.window = p;
    } else {
      Usage(("unknown option " + a).c_str());
    }
  }
  if (o.listenPort < 0 || o.targetHost.empty()) Usage(nullptr);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = Parse(argc, argv);
  signal(SIGPIPE, SIG_IGN);

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(opt.targetHost.c_str(), opt.targetPort.c_str(), &hints, &found)) {
    std::fprintf(stderr, "vxnetproxy: target %s: %s\n", opt.targetHost.c_str(), gai_strerror(rc));
    return 2;
  }
  const platform::OwnedAddrInfo target(found);

  platform::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int fd = listener.get();
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(opt.listenPort));
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 128) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::fprintf(stderr, "vxnetproxy: listen on 127.0.0.1:%d: %s\n", opt.listenPort,
                 std::strerror(errno));
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  Relay relay(opt);
  return relay.Run(std::move(listener), target.get());
}
