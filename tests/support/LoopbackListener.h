// A listening socket on a free port of 127.0.0.1 with a wake pipe, for the tests' own
// servers: their threads wait on a descriptor together with the pipe, so Wake() ends
// every wait at once, the one in accept included.
#pragma once
#include "platform/Owned.h"

// A connection to a port of 127.0.0.1; empty when refused.
platform::UniqueFd ConnectLoopback(int port);

class LoopbackListener {
 public:
  LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // 0 when the socket could not be made.
  int Port() const { return port_; }
  int Fd() const { return listener_.get(); }
  // Waits until `fd` is ready for `events`; false once Wake() was called.
  bool WaitFor(int fd, short events) const;
  // Readable once Wake() was called, for a wait on several descriptors.
  int WakeFd() const { return wakeRead_.get(); }
  // Ends every wait, now and later (the pipe stays readable).
  void Wake();

 private:
  platform::UniqueFd listener_;
  platform::UniqueFd wakeRead_, wakeWrite_;
  int port_ = 0;
};
