/*
 * Helpers for tests. Temporary folders are recorded in a function-local static object, which
 * removes them when the process exits normally. RAII guards set an environment variable or a
 * process-wide override and put back the earlier state in their destructors, including
 * `ScopedUserFolders`, whose environment guards are released with it. Further helpers read and
 * write files, capture a command's output or the diagnostic log, wait by polling, match text
 * shapes, parse JSON, stop child processes and set up the proxy variables.
 */
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/DiagnosticLog.h"
#include "package/DeploymentSettings.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"
#include "platform/Network.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "weblog/IWebLog.h"

// Every test program has the reporting library linked in, which the program's units take
// from the process when the package carries none (report/WebLogLibrary.h): this
// reference keeps the linker from dropping it as unused.
__attribute__((used)) IWebLog* (*const kReportingLibraryLinked)(void) = &CreateExportObj;

namespace testutil {

namespace {

// The folders this process made, removed when it ends normally: left behind, repeated
// runs of the suite filled the disk. Only the process that made them removes them (a
// forked child that exits must not), and VX_KEEP_TEST_DIRS=1 keeps them for a look.
class MadeFolders {
 public:
  // Locked because tests on different threads may make folders at the same time.
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.push_back(path);
  }
  // Runs at static destruction, that is, at normal exit. It does nothing in a forked child whose
  // pid differs from the owner's, or when VX_KEEP_TEST_DIRS is non-empty and not "0": "1" keeps
  // the folders, while "0" or "" removes them. Removal errors are ignored.
  ~MadeFolders() {
    const char* keep = std::getenv("VX_KEEP_TEST_DIRS");
    if (getpid() != owner_ || (keep && *keep && std::string(keep) != "0")) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& path : paths_) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }

 private:
  // The owner is the process that first called `MakeTempDir`, when this object was constructed.
  const pid_t owner_ = getpid();
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// A function-local static is constructed on first use, so it exists before any folder is added to
// it.
MadeFolders& Made() {
  static MadeFolders folders;
  return folders;
}

}  // namespace

// An unset or empty TMPDIR means /tmp; prefix "log" gives ".../log-XXXXXX", whose six X are
// replaced in place by mkdtemp. Each folder is registered for removal at exit, and a failure
// throws.
std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(&t[0])) throw std::runtime_error("mkdtemp failed");
  Made().Add(t);
  return t;
}

// The old value is copied into a string because the pointer getenv returns may not survive a later
// setenv.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

// A variable that was set, even to "", is restored to that value; one that was absent is unset.
ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

// A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Truncates the file; write errors are not reported.
void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Reads the command's standard output in 4096-byte pieces until end of file.
std::string CommandOutput(const std::string& command) {
  std::string out;
  const platform::OwnedPipe p(popen(command.c_str(), "r"));
  if (!p) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p.get())) > 0) out.append(buffer, n);
  return out;
}

// Each capture writes to its own new folder, so captures never share a file.
LogCapture::LogCapture() : path_(MakeTempDir("log") + "/diag.log") {
  diaglog::Configure(path_, false);
}

// The loggers are flushed first; without that, lines still in their buffers would be missing from
// the file.
std::string LogCapture::Text() const {
  el::Loggers::flushAll();
  return ReadAll(path_);
}

// The built package is opened again before the deployment settings are reloaded.
ScopedBuiltPackage::~ScopedBuiltPackage() {
  package::SkinPackage::Process().Open(SkinZipBytes());
  package::deployment::Reload();
}

// An empty folder name means a new temporary folder; the destructor's "" ends the override.
ScopedRegistry::ScopedRegistry(const std::string& folder) {
  platform::Registry::OverrideFolder(folder.empty() ? MakeTempDir("reg") : folder);
}
ScopedRegistry::~ScopedRegistry() { platform::Registry::OverrideFolder(""); }

ScopedProgramPath::ScopedProgramPath(const std::string& path) { platform::OverrideProgramPath(path); }
ScopedProgramPath::~ScopedProgramPath() { platform::OverrideProgramPath(""); }

// The destructor sets -1, which is passed as the "no override" value.
ScopedNetworkAlive::ScopedNetworkAlive(int answer) { platform::OverrideNetworkAlive(answer); }
ScopedNetworkAlive::~ScopedNetworkAlive() { platform::OverrideNetworkAlive(-1); }

// Each of the six folders is created under `root_`, and its variable is held by a guard in `env_`;
// when this object goes, the guards restore the earlier environment.
ScopedUserFolders::ScopedUserFolders(const std::string& prefix) : root_(MakeTempDir(prefix)) {
  static const std::pair<const char*, const char*> kFolders[] = {
      {"HOME", "home"},           {"TMPDIR", "tmp"},          {"XDG_RUNTIME_DIR", "run"},
      {"XDG_STATE_HOME", "state"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}};
  for (const auto& f : kFolders) {
    const std::string folder = root_ + "/" + f.second;
    platform::CreateDirectories(folder);
    env_.emplace_back(new ScopedEnv(f.first, folder.c_str()));
  }
}

std::string SkinZipBytes() { return ReadAll(VX_SKIN_ZIP); }

// Failing to rewrite the service addresses fails the test through EXPECT, but the bytes are still
// returned.
std::string OfflineSkinZipBytes() {
  std::string zip = SkinZipBytes();
  EXPECT_TRUE(package::PointServicesAt(zip, "http://127.0.0.1:9/", "127.0.0.1:9"));
  return zip;
}

// 6000 tries 10 ms apart, about 60 seconds, then one last check.
bool Eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 6000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// For example, HasShape("1A-f", "XX-x") is true, and HasShape("1a", "XX") is false because 'a' is
// not upper-case. Different lengths are always false.
bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char t = text[i], s = shape[i];
    bool digit = t >= '0' && t <= '9';
    if (s == 'X' ? !(digit || (t >= 'A' && t <= 'F')) : s == 'x' ? !(digit || (t >= 'a' && t <= 'f')) : t != s)
      return false;
  }
  return true;
}

// When parsing fails, the test fails with the reader's errors and the text, and whatever `v` holds
// is returned.
Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errs;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs << text;
  return v;
}

// Up to 200 polls 25 ms apart (5 seconds) before SIGKILL. Each path reaps the child with waitpid,
// so no zombie is left.
void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // A fast shutdown takes milliseconds; one that hangs is ended hard.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

std::vector<std::unique_ptr<ScopedEnv>> ProxyEnvironment(const std::map<std::string, std::string>& values,
                                                         const std::string& proxy) {
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY", "auto_proxy", "AUTO_PROXY"}) {
    const auto it = values.find(name);
    std::string value = it == values.end() ? std::string() : it->second;
    // Every occurrence is replaced, searching from the start each time.
    for (size_t at; (at = value.find("PROXY")) != std::string::npos;) value.replace(at, 5, proxy);
    env.push_back(std::make_unique<ScopedEnv>(name, it == values.end() ? nullptr : value.c_str()));
  }
  return env;
}

}  // namespace testutil
