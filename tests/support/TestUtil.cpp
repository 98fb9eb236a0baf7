#include "TestUtil.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/DiagnosticLog.h"
#include "platform/Network.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace testutil {

std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string t = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!mkdtemp(&t[0])) throw std::runtime_error("mkdtemp failed");
  return t;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value) setenv(name, value, 1);
  else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_) setenv(name_.c_str(), old_.c_str(), 1);
  else unsetenv(name_.c_str());
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

LogCapture::LogCapture() : path_(MakeTempDir("log") + "/diag.log") {
  diaglog::Configure(path_, false);
}

std::string LogCapture::Text() const {
  el::Loggers::flushAll();
  return ReadAll(path_);
}

ScopedRegistry::ScopedRegistry(const std::string& folder) {
  platform::Registry::OverrideFolder(folder.empty() ? MakeTempDir("reg") : folder);
}
ScopedRegistry::~ScopedRegistry() { platform::Registry::OverrideFolder(""); }

ScopedProgramPath::ScopedProgramPath(const std::string& path) { platform::OverrideProgramPath(path); }
ScopedProgramPath::~ScopedProgramPath() { platform::OverrideProgramPath(""); }

ScopedNetworkAlive::ScopedNetworkAlive(int answer) { platform::OverrideNetworkAlive(answer); }
ScopedNetworkAlive::~ScopedNetworkAlive() { platform::OverrideNetworkAlive(-1); }

std::string SkinZipBytes() { return ReadAll(VX_SKIN_ZIP); }

}  // namespace testutil
