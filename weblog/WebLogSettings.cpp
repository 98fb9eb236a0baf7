#include "weblog/WebLogSettings.h"

#include <unistd.h>

#include <mutex>

#include "platform/Paths.h"
#include "platform/Registry.h"

namespace weblog {

namespace {

std::mutex& DefaultsMutex() {
  static std::mutex m;
  return m;
}

// Values named so far; the folders are filled in when an object is made.
Settings& Named() {
  static Settings s;
  return s;
}

std::string CurrentDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

}  // namespace

bool Settings::Set(const std::string& name, const std::string& value) {
  std::string* field = name == "LogService"               ? &logService
                       : name == "ServiceAddressFile"     ? &serviceAddressFile
                       : name == "Feedback"               ? &feedback
                       : name == "CollectV1Host"          ? &collectV1Host
                       : name == "Ga4Host"                ? &ga4Host
                       : name == "AnalyticsCollector"     ? &analytics
                       : name == "AnalyticsTestCollector" ? &analyticsTest
                       : name == "Location"               ? &location
                       : name == "ExtraCaBundle"          ? &extraCaBundle
                       : name == "WorkingFolder"          ? &workingFolder
                       : name == "ProgramFolder"          ? &programFolder
                                                          : nullptr;
  if (!field) return false;
  *field = value;
  if (field == &programFolder) programFolder = platform::WithSlash(programFolder);
  return true;
}

Settings Settings::Defaults() {
  Settings s;
  {
    std::lock_guard<std::mutex> lock(DefaultsMutex());
    s = Named();
  }
  if (s.workingFolder.empty()) s.workingFolder = CurrentDirectory();
  if (s.programFolder.empty()) s.programFolder = platform::ProgramDir();
  return s;
}

bool Settings::SetDefault(const std::string& name, const std::string& value) {
  if (name == "RegistryFolder") {
    platform::Registry::OverrideFolder(value);
    return true;
  }
  std::lock_guard<std::mutex> lock(DefaultsMutex());
  return Named().Set(name, value);
}

}  // namespace weblog
