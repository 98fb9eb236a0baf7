// Settings of one deployment (service endpoints, collector hosts, measurement id, the
// runner for Windows executables, an extra CA bundle), kept in the skin package as
// "configure/deployment.ini" so that every copy of the program carries its own.
#pragma once
#include <string>

namespace package::deployment {

extern const char kSettingsEntry[];  // "configure/deployment.ini"

// A value from the process-wide package's settings; `def` when absent.
std::string Get(const std::string& section, const std::string& key,
                const std::string& def = std::string());
int GetInt(const std::string& section, const std::string& key, int def);

// Forgets the cached settings (after another package was registered).
void Reload();

}  // namespace package::deployment
