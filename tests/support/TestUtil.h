// Small helpers shared by the tests: temporary folders, environment, files.
#pragma once
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace testutil {

// A fresh folder under the test's temporary root; removed by the caller if wanted.
std::string MakeTempDir(const std::string& prefix = "vx");

// Sets (or with nullptr unsets) an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Sets every proxy variable of the environment (http_proxy, HTTPS_PROXY, no_proxy, ...) to
// its value in `values`, unset when it has none; "PROXY" in a value stands for `proxy`.
// Each is put back as it was when the guards go.
std::vector<std::unique_ptr<ScopedEnv>> ProxyEnvironment(const std::map<std::string, std::string>& values,
                                                         const std::string& proxy);

// Sets a process-wide test override now and puts back its "none" value when the scope
// ends, also when a failed assertion leaves the test early:
//   ScopedOverride limit(CDownLoadImpl::OverrideNoSpeedLimit, 1000, 0);
class ScopedOverride {
 public:
  template <typename Set, typename T>
  ScopedOverride(Set set, T value, T none) : undo_([set, none] { set(none); }) {
    set(value);
  }
  ~ScopedOverride() { undo_(); }
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  std::function<void()> undo_;
};

// The process's package and deployment settings are the built program's again when the
// scope ends (tests that trust a CA or swap the package in between).
class ScopedBuiltPackage {
 public:
  ScopedBuiltPackage() = default;
  ~ScopedBuiltPackage();
  ScopedBuiltPackage(const ScopedBuiltPackage&) = delete;
  ScopedBuiltPackage& operator=(const ScopedBuiltPackage&) = delete;
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);
// What a shell command line writes to its standard output ("" when it cannot start).
std::string CommandOutput(const std::string& command);

// Sends the diagnostic log to a fresh file for the scope's lifetime; Text() flushes
// and reads what was written.
class LogCapture {
 public:
  LogCapture();
  std::string Text() const;
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points the machine and user registry hives at `folder` (a fresh one when empty) for
// the scope's lifetime.
class ScopedRegistry {
 public:
  explicit ScopedRegistry(const std::string& folder = std::string());
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
};

// Makes the program's own path `path` for the scope's lifetime, so the settings file
// and the folders beside the program are looked up in a test folder.
class ScopedProgramPath {
 public:
  explicit ScopedProgramPath(const std::string& path);
  ~ScopedProgramPath();
  ScopedProgramPath(const ScopedProgramPath&) = delete;
  ScopedProgramPath& operator=(const ScopedProgramPath&) = delete;
};

// Gives the network-state check a fixed answer (1 alive, 0 lost) for the scope's lifetime.
class ScopedNetworkAlive {
 public:
  explicit ScopedNetworkAlive(int answer);
  ~ScopedNetworkAlive();
  ScopedNetworkAlive(const ScopedNetworkAlive&) = delete;
  ScopedNetworkAlive& operator=(const ScopedNetworkAlive&) = delete;
};

// A fresh folder with the user's folders (home, tmp, run, state, config, cache) below it,
// named by HOME, TMPDIR and the XDG_* variables for the scope's lifetime.
class ScopedUserFolders {
 public:
  explicit ScopedUserFolders(const std::string& prefix);
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// The skin package built with the program (build/skin.zip).
std::string SkinZipBytes();
// The same package with every maker service pointed at a closed local port, for tests
// that open the main window without a simulator.
std::string OfflineSkinZipBytes();

// Waits for something the threads under test make true by themselves. The limit (a
// minute) only keeps a broken build from hanging the suite; it measures nothing.
bool Eventually(const std::function<bool()>& cond);

// True when `text` has the shape `shape`, character by character: 'X' an upper-case
// hexadecimal digit, 'x' a lower-case one, anything else itself.
bool HasShape(const std::string& text, const std::string& shape);

// A JSON text as a value; a text that does not parse fails the test.
Json::Value ParseJson(const std::string& text);

// Ends a server the test started: SIGTERM, up to five seconds for it to go, then SIGKILL;
// reaps it and sets `pid` to -1. Nothing when `pid` is not positive.
void StopChild(pid_t& pid);

}  // namespace testutil
