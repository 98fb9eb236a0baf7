// A real tinyproxy (Debian's tinyproxy-bin, installed by scripts/install-deps.sh) on a
// free port of 127.0.0.1, wanting a user name and password (Basic) or not. Its configuration,
// pid file and log are in a temporary folder of its own, and it runs in the foreground as
// a child of the test: a tinyproxy service the distribution may run listens elsewhere and
// is never asked. tinyproxy adds "Via: 1.1 ... (tinyproxy/...)" to every request it
// passes on, and logs each request's line. Refused credentials are answered 401 with
// "WWW-Authenticate" (not 407) after the first 407, as tinyproxy 1.11 does.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// What routes a request through a TinyProxy by the desktop's automatic configuration on
// Debian: glib-networking's resolver asks its PAC runner (glib-pacrunner, started by the
// session bus), which hands the file to libproxy, whose JavaScript plugin runs it; and
// tinyproxy. Empty when all are there, else the first one missing and its package.
std::string MissingPacRunner();

class TinyProxy {
 public:
  TinyProxy() = default;
  ~TinyProxy();  // stops and removes its folder
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // The program, or empty when the machine has none.
  static std::string Binary();

  // Starts tinyproxy wanting `user` and `password` (nothing when `user` is empty); false
  // when it did not come up (Error() says why). With `outgoing` (another loopback address,
  // "127.0.0.2") it connects to servers from there, so that a server tells what came
  // through it by the address, also inside a tunnel, where no "Via" is added.
  bool Start(const std::string& user, const std::string& password, const std::string& outgoing = "");
  // Ends tinyproxy and waits for it. Idempotent.
  void Stop();

  int Port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string HostAndPort() const;
  // A proxy auto-configuration file that names this proxy for `host` and every other
  // host direct.
  std::string PacFile(const std::string& host) const;
  // The request lines tinyproxy logged ("GET http://... HTTP/1.1", "CONNECT host:port ..."),
  // in order.
  std::vector<std::string> Requests() const;
  std::string Log() const;
  std::string Error() const { return error_; }

 private:
  bool Launch(const std::string& user, const std::string& password, const std::string& outgoing);

  std::string binary_, dir_, error_;
  int port_ = 0;
  pid_t pid_ = -1;
};
