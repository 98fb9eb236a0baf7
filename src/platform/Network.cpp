/*
 * Reports connectivity by scanning the interface list for an up, running, non-loopback interface
 * with an IPv4 or IPv6 address. A test can force the answer through the atomic override, which any
 * thread may set.
 */
#include "platform/Network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>

namespace platform {

namespace {
std::atomic<int> g_override{-1};
}

void OverrideNetworkAlive(int answer) { g_override = answer; }

bool IsNetworkAlive() {
  int forced = g_override.load();
  if (forced >= 0) return forced == 1;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (ifaddrs* a = list; a && !alive; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    unsigned flags = a->ifa_flags;
    alive = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return alive;
}

}  // namespace platform
