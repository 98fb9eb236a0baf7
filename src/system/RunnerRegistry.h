// A text value in the registry of the runner's prefix, written through the runner's own
// registry tool (wine's reg.exe), so that the Windows programs the runner starts read
// it there: our own registry store is not theirs.
#pragma once
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace FuntionImpl {

// The runner's argument vector that sets the value: runner reg add <HKLM|HKCU>\<key> /v
// <name> /t REG_SZ /d <value> /f; for the machine hive also /reg:32, the 32-bit view
// where a 32-bit installer registers (WOW6432Node in a 64-bit prefix).
std::vector<std::string> RunnerRegAddArgs(const std::string& runner, platform::Hive hive,
                                          const std::string& key, const std::string& name,
                                          const std::string& value);

// Runs that under the runner (this process's environment, WINEPREFIX included) and waits
// up to `waitSeconds` for it, then stops it. True when it ended with 0; else `why`.
bool SetRunnerRegistryString(const std::string& runner, platform::Hive hive, const std::string& key,
                             const std::string& name, const std::string& value, int waitSeconds,
                             std::string& why);

}  // namespace FuntionImpl
