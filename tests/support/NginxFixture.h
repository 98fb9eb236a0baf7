// A real nginx (/usr/sbin/nginx, installed by scripts/install-deps.sh) serving a folder
// over HTTPS on a free port of 127.0.0.1: its own configuration, a server certificate
// from a throwaway test CA, logs and temporary files, all in a temporary folder. It runs
// in the foreground as one process (no daemon, no master) and is ended with the fixture.
// Static files answer byte ranges; HTTP/2 is offered (ALPN) unless asked otherwise.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

class NginxServer {
 public:
  static constexpr const char* kBinary = "/usr/sbin/nginx";

  NginxServer() = default;
  ~NginxServer();  // stops and removes its folder
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Starts nginx; false when it is missing or did not come up (Error() says why).
  bool Start(bool http2 = true);
  // Ends nginx and waits for it. Idempotent.
  void Stop();

  int Port() const { return port_; }
  // "https://HOST:PORT" + path. The certificate names 127.0.0.1, localhost and
  // *.vexlor.localhost.
  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const;
  // The folder served; AddFile writes a file into it.
  const std::string& Root() const { return root_; }
  void AddFile(const std::string& name, const std::string& content) const;
  // The test CA's certificate as a PEM file.
  const std::string& CaFile() const { return caFile_; }

  // One line per request answered, in order: method, path, protocol ("HTTP/1.1",
  // "HTTP/2.0"), status and the Range header in quotes.
  std::vector<std::string> AccessLines() const;
  // The same once at least `count` lines are there: nginx writes a line after it has
  // answered, so a client can be done before its line is. Fewer when the wait runs out.
  std::vector<std::string> AccessLines(size_t count) const;
  std::string Error() const { return error_; }

 private:
  bool Launch(bool http2);

  std::string dir_, root_, caFile_, error_;
  int port_ = 0;
  pid_t pid_ = -1;
};
