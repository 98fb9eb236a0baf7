// Small helpers shared by the tests: temporary folders, environment, files.
#pragma once
#include <string>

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

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);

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

// Points the machine and user registry hives at a fresh folder for the scope's lifetime.
class ScopedRegistry {
 public:
  ScopedRegistry();
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
};

// The skin package built with the program (build/skin.zip).
std::string SkinZipBytes();

}  // namespace testutil
