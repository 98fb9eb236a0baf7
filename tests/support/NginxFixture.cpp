/*
 * Runs a real nginx test server out of a throwaway folder. Start makes the folder, a test CA and a
 * server certificate, then calls Launch up to five times. Each Launch picks a loopback port,
 * writes a configuration that keeps the pid, logs, temporary paths and root inside the folder,
 * spawns nginx, and polls until the port accepts connections. AccessLines reads back the
 * one-line-per-request log that the configuration defines. The destructor stops the process and
 * deletes the folder.
 */
#include "NginxFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "LoopbackListener.h"
#include "TestCa.h"
#include "platform/Owned.h"
#include "TestUtil.h"

// Declared so posix_spawn can hand the test's own environment to nginx.
extern char** environ;

namespace {

// A port that was free a moment ago (nginx binds it itself; a lost race is retried).
int FreePort() {
  // The descriptor closes when this function returns, which frees the port for nginx but also lets
  // another process take it first.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The zero-initialised address asks for port 0, so the kernel picks a free port, and getsockname
  // reads back which one it chose.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  // The result stays 0 when either bind or getsockname fails.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  return port;
}

bool Accepts(int port) { return static_cast<bool>(ConnectLoopback(port)); }

}  // namespace

NginxServer::~NginxServer() {
  Stop();
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing. The check skips removal when Start
  // never made a folder.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string NginxServer::Url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

void NginxServer::AddFile(const std::string& name, const std::string& content) const {
  testutil::WriteAll(root_ + "/" + name, content);
}

std::vector<std::string> NginxServer::AccessLines() const {
  std::vector<std::string> lines;
  // Empty lines, such as the one after the final newline, are skipped.
  std::istringstream in(testutil::ReadAll(dir_ + "/access.log"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> NginxServer::AccessLines(size_t count) const {
  std::vector<std::string> lines;
  // The lambda reassigns lines on every poll, so the last read is returned even when Eventually
  // gives up before count is reached.
  testutil::Eventually([&] { return (lines = AccessLines()).size() >= count; });
  return lines;
}

bool NginxServer::Start(bool http2) {
  // A running server makes Start a no-op. Its folder, port and certificates are kept.
  if (pid_ > 0) return true;
  if (::access(kBinary, X_OK) != 0) {
    error_ = std::string(kBinary) + " is missing (scripts/install-deps.sh installs nginx)";
    return false;
  }
  dir_ = testutil::MakeTempDir("nginx");
  root_ = dir_ + "/www";
  ::mkdir(root_.c_str(), 0755);
  ::mkdir((dir_ + "/tmp").c_str(), 0700);
  testca::TestCa ca("Vexlor Test nginx CA");
  // The server certificate covers both host names and the loopback address, so Url works with any
  // of them.
  testca::KeyAndCert server = ca.IssueServer({"localhost", "*.vexlor.localhost"}, {"127.0.0.1"});
  if (!ca.IsValid() || !server.IsValid()) {
    error_ = "the test certificates could not be made";
    return false;
  }
  caFile_ = dir_ + "/ca.pem";
  testutil::WriteAll(caFile_, ca.CertPem());
  testutil::WriteAll(dir_ + "/server.pem", server.CertPem());
  testutil::WriteAll(dir_ + "/server.key", server.KeyPem());
  // Each attempt gets a new port, which covers the race described at FreePort. error_ keeps the
  // message from the last failed attempt.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (Launch(http2)) return true;
  return false;
}

bool NginxServer::Launch(bool http2) {
  port_ = FreePort();
  const std::string d = dir_;
  std::ostringstream conf;
  // daemon off and master_process off keep nginx as the very process that was spawned, so waitpid
  // and Stop reach it. The vx log format is what AccessLines returns.
  conf << "daemon off;\n"
       << "master_process off;\n"
       << "worker_processes 1;\n"
       << "pid " << d << "/nginx.pid;\n"
       << "error_log " << d << "/error.log info;\n"
       << "events { worker_connections 256; }\n"
       << "http {\n"
       << "  default_type application/octet-stream;\n"
       << "  log_format vx '$request_method $uri $server_protocol $status \"$http_range\"';\n"
       << "  access_log " << d << "/access.log vx;\n"
       << "  client_body_temp_path " << d << "/tmp/body;\n"
       << "  proxy_temp_path " << d << "/tmp/proxy;\n"
       << "  fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
       << "  uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
       << "  scgi_temp_path " << d << "/tmp/scgi;\n"
       << "  server {\n"
       << "    listen 127.0.0.1:" << port_ << " ssl" << (http2 ? " http2" : "") << ";\n"
       << "    server_name localhost;\n"
       << "    ssl_certificate " << d << "/server.pem;\n"
       << "    ssl_certificate_key " << d << "/server.key;\n"
       << "    root " << root_ << ";\n"
       << "  }\n"
       << "}\n";
  testutil::WriteAll(d + "/nginx.conf", conf.str());

  // argv needs mutable char pointers, so each argument lives in a local string until posix_spawn
  // returns. -e sends errors to the folder even before the configuration is read.
  std::string bin = kBinary, p = "-p", prefix = d + "/", c = "-c", confPath = d + "/nginx.conf",
              e = "-e", errorLog = d + "/error.log";
  char* argv[] = {&bin[0], &p[0], &prefix[0], &c[0], &confPath[0], &e[0], &errorLog[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null, and stdout and stderr are appended to files in the folder, so a
  // failed start can be reported from them.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (d + "/stdout.log").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (d + "/stderr.log").c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno, so rc itself is put in the
  // message.
  const int rc = posix_spawn(&pid, kBinary, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "nginx could not be started: " + std::to_string(rc);
    return false;
  }
  // Polling runs up to 400 times, sleeping 25 ms between tries, which is about ten seconds.
  pid_ = pid;
  // Ready once it accepts connections; an nginx that ended (its port was taken
  // meanwhile) is started again on another port.
  for (int i = 0; i < 400; ++i) {
    int status = 0;
    // WNOHANG reaps nginx only if it has already exited. Resetting pid_ keeps Stop from waiting on
    // a process that has already been reaped.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "nginx ended at start: " + testutil::ReadAll(d + "/stderr.log") +
               testutil::ReadAll(d + "/error.log");
      return false;
    }
    if (Accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  error_ = "nginx did not accept connections: " + testutil::ReadAll(d + "/error.log");
  // Ends an nginx that is still running but never listened, so the next attempt starts clean.
  Stop();
  return false;
}

void NginxServer::Stop() { testutil::StopChild(pid_); }
