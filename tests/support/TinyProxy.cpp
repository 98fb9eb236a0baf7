#include "TinyProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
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
#include "TestUtil.h"
#include "platform/Owned.h"

extern char** environ;

namespace {

// A port that was free a moment ago (tinyproxy binds it itself; a lost race is retried).
int FreePort() {
  // Binding port 0 lets the kernel pick the port; the socket closes on return, so another process
  // can take the port before tinyproxy binds it.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  return port;
}

}  // namespace

// Stopping first means the proxy no longer writes to the folder when it is removed.
TinyProxy::~TinyProxy() {
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string TinyProxy::PacFile(const std::string& host) const {
  return "function FindProxyForURL(url, host) {\n"
         "  if (host == \"" + host + "\") return \"PROXY " + HostAndPort() + "\";\n"
         "  return \"DIRECT\";\n"
         "}\n";
}

// Checks in a fixed order and names the first piece that is missing; returns an empty string when
// everything is present.
std::string MissingPacRunner() {
  if (::access("/usr/libexec/glib-pacrunner", X_OK) != 0) return "glib-pacrunner (glib-networking-services)";
  glob_t found{};
  const bool plugin = ::glob("/usr/lib/*/libproxy/*/modules/pacrunner_*.so", 0, nullptr, &found) == 0;
  globfree(&found);
  if (!plugin) return "libproxy's JavaScript plugin (libproxy1-plugin-webkit)";
  if (TinyProxy::Binary().empty()) return "tinyproxy (tinyproxy-bin)";
  return std::string();
}

// Returns the first of the two paths that is executable, or an empty string.
std::string TinyProxy::Binary() {
  for (const char* path : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"})
    if (::access(path, X_OK) == 0) return path;
  return std::string();
}

std::string TinyProxy::HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::Log() const { return dir_.empty() ? std::string() : testutil::ReadAll(dir_ + "/tinyproxy.log"); }

// Lines without the request marker are skipped; for the others, the text after the first "): "
// that follows the marker is kept.
std::vector<std::string> TinyProxy::Requests() const {
  // "CONNECT   Dec 17 19:50:37.739 [31099]: Request (file descriptor 5): GET http://... HTTP/1.1"
  std::vector<std::string> out;
  std::istringstream in(Log());
  const std::string mark = "): ";
  for (std::string line; std::getline(in, line);) {
    const size_t request = line.find("]: Request (file descriptor ");
    if (request == std::string::npos) continue;
    const size_t at = line.find(mark, request);
    if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
  }
  return out;
}

// When the proxy is already running, this returns true without relaunching and ignores the
// arguments. After a failure, `error_` holds the reason from the last attempt.
bool TinyProxy::Start(const std::string& user, const std::string& password, const std::string& outgoing) {
  if (pid_ > 0) return true;
  binary_ = Binary();
  if (binary_.empty()) {
    error_ = "tinyproxy is missing (scripts/install-deps.sh installs tinyproxy-bin)";
    return false;
  }
  dir_ = testutil::MakeTempDir("tinyproxy");
  // Only a lost port race or a start failure is retried, each time on a new port.
  for (int attempt = 0; attempt < 5; ++attempt)
    if (Launch(user, password, outgoing)) return true;
  return false;
}

// The configuration, log, pid file and output logs all live in `dir_`.
bool TinyProxy::Launch(const std::string& user, const std::string& password, const std::string& outgoing) {
  port_ = FreePort();
  const std::string d = dir_;
  std::ostringstream conf;
  conf << "Port " << port_ << "\n"
       << "Listen 127.0.0.1\n"
       << "Timeout 60\n"
       << "LogFile \"" << d << "/tinyproxy.log\"\n"
       << "LogLevel Connect\n"
       << "PidFile \"" << d << "/tinyproxy.pid\"\n"
       << "MaxClients 64\n";
  // An empty user means no BasicAuth line; an empty `outgoing` means no Bind line.
  if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
  if (!outgoing.empty()) conf << "Bind " << outgoing << "\n";
  // The password is in a file only its owner reads, never on a command line.
  const std::string confPath = d + "/tinyproxy.conf";
  {
    // The file is created with mode 0600 before the text is written; WriteAll then truncates and
    // fills the existing file, which keeps that mode.
    platform::UniqueFd fd(::open(confPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
      error_ = "the configuration could not be written";
      return false;
    }
  }
  testutil::WriteAll(confPath, conf.str());
  ::unlink((d + "/tinyproxy.log").c_str());

  // posix_spawn takes non-const char*, hence the mutable copies. "-d" keeps tinyproxy in the
  // foreground, so `pid` is the proxy itself.
  std::string bin = binary_, foreground = "-d", c = "-c", confArg = confPath;
  char* argv[] = {&bin[0], &foreground[0], &c[0], &confArg[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The output logs are appended to across attempts; stderr.log is quoted in the error when the
  // proxy ends at start.
  posix_spawn_file_actions_addopen(&actions, 1, (d + "/stdout.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (d + "/stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, binary_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = "tinyproxy could not be started: " + std::to_string(rc);
    return false;
  }
  pid_ = pid;
  // Ready once it accepts connections; one that ended (its port was taken meanwhile) is
  // started again on another port.
  for (int i = 0; i < 400; ++i) {
    int status = 0;
    // A child that has exited is reaped here and `pid_` is reset before the next attempt.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "tinyproxy ended at start: " + testutil::ReadAll(d + "/stderr.log") + Log();
      return false;
    }
    if (ConnectLoopback(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  error_ = "tinyproxy did not accept connections: " + Log();
  // A proxy that never accepted is stopped and reaped before the caller tries again.
  Stop();
  return false;
}

// StopChild sets `pid_` to -1, so repeated calls do nothing.
void TinyProxy::Stop() { testutil::StopChild(pid_); }
