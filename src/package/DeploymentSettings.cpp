/*
 * Loads the package's settings entry into an INI cache on first use and serves every lookup from
 * it under one mutex. Reload only marks the cache stale, so the next lookup reads the entry again.
 */
#include "package/DeploymentSettings.h"

#include <mutex>

#include "platform/IniFile.h"
#include "package/SkinPackage.h"

namespace package::deployment {

const char kSettingsEntry[] = "configure/deployment.ini";

namespace {

std::mutex g_mutex;
bool g_loaded = false;
platform::IniFile g_ini;

// Called only with g_mutex held, which guards both the flag and the cache.
const platform::IniFile& Settings() {
  if (!g_loaded) {
    std::string text;
    package::SkinPackage::Process().Read(kSettingsEntry, text);
    g_ini = platform::IniFile::FromText(text);
    g_loaded = true;
  }
  return g_ini;
}

}  // namespace

std::string Get(const std::string& section, const std::string& key, const std::string& def) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Settings().GetString(section, key, def);
}

int GetInt(const std::string& section, const std::string& key, int def) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Settings().GetInt(section, key, def);
}

void Reload() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_loaded = false;
}

}  // namespace package::deployment
