// The registry, as a file-backed store: one file per hive, each change written
// atomically (temporary file, fsync, rename) under an exclusive lock on a lock file
// beside it, so that threads and processes never lose each other's writes.
//
// The machine hive lives under /var/lib/vexlor when the program runs as root, else
// under XDG_STATE_HOME (or $HOME/.local/state)/vexlor; the user hive under
// XDG_CONFIG_HOME (or $HOME/.config)/vexlor. Key paths use '\' between their parts and,
// as on Windows, compare without regard to case; so do value names.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class Hive { LocalMachine, CurrentUser };

enum class RegType { String, ExpandString, Dword };

struct RegValue {
  RegType type = RegType::String;
  std::string text;    // String, ExpandString
  uint32_t dword = 0;  // Dword
};

class Registry {
 public:
  // The hive's file.
  static std::string HivePath(Hive hive);
  // Seam for tests, which must not touch the machine's real hive (a root test run would
  // otherwise write into /var/lib): both hives then live in this folder. Empty restores.
  static void OverrideFolder(const std::string& folder);
  // The folder given there; empty when the hives are in their own places.
  static std::string OverriddenFolder();

  // True when the key exists (it was created, or a value was written under it).
  static bool KeyExists(Hive hive, const std::string& key);
  // Creates the key and its missing parents; true when it exists afterwards.
  static bool CreateKey(Hive hive, const std::string& key);

  // Reads one value; false when the key or the value is missing.
  static bool GetValue(Hive hive, const std::string& key, const std::string& name, RegValue& out);
  // A String or ExpandString value; false for other types or when missing.
  static bool GetString(Hive hive, const std::string& key, const std::string& name,
                        std::string& out);

  // Writes one value, creating the key when missing.
  static bool SetValue(Hive hive, const std::string& key, const std::string& name,
                       const RegValue& value);
  static bool SetString(Hive hive, const std::string& key, const std::string& name,
                        const std::string& text);
  static bool DeleteValue(Hive hive, const std::string& key, const std::string& name);

  // Read-modify-write of one value under the lock: `change` receives the current value
  // (null when missing) and fills the new one; it returns false to leave the store as
  // it is. True when the new value was written.
  static bool Update(Hive hive, const std::string& key, const std::string& name,
                     const std::function<bool(const RegValue* current, RegValue& next)>& change);

  // A key path in its stored form: parts separated by one '\', no empty parts ('/'
  // separates too).
  static std::string CanonicalKey(const std::string& key);
};

}  // namespace platform
