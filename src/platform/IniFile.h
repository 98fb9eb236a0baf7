// Reading Windows-style INI files (the settings file beside the program, the
// deployment settings inside the skin package).
#pragma once
#include <map>
#include <string>

#include "platform/Text.h"

namespace platform {

class IniFile {
 public:
  // Parses INI text: "[section]" lines, "key=value" lines, ';' and '#' comments.
  // Section and key names compare without regard to case, as on Windows.
  static IniFile FromText(const std::string& text);
  // An absent or unreadable file gives an empty IniFile.
  static IniFile FromFile(const std::string& path);

  std::string GetString(const std::string& section, const std::string& key,
                        const std::string& def = std::string()) const;
  // GetPrivateProfileInt's reading: optional sign and leading decimal digits; the
  // default when the key is absent.
  int GetInt(const std::string& section, const std::string& key, int def) const;
  bool Has(const std::string& section, const std::string& key) const;
  void Set(const std::string& section, const std::string& key, const std::string& value);
  std::string ToText() const;

 private:
  // lower-case section -> lower-case key -> (key as written, value)
  std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>> data_;
  std::map<std::string, std::string> sectionNames_;
};

}  // namespace platform
