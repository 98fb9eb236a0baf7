/*
 * Parses INI text into a two-level map keyed by lower-cased section and key names. Each key's
 * written spelling is kept beside its value. A second map keeps each section's first written
 * spelling, so lookups ignore case while ToText writes names back as first seen. FromText sends
 * every key=value line through Set, the same path callers use to add entries.
 */
#include "platform/IniFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

#include "platform/Paths.h"
#include "platform/Text.h"

namespace platform {

IniFile IniFile::FromText(const std::string& text) {
  IniFile ini;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      // A header missing its ']' takes the rest of the line as its name, so "[Main" gives "Main".
      // Lines before any header go into the empty section.
      section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // emplace keeps the first spelling, so "[Main]" followed by "[MAIN]" is written back as
      // "[Main]".
      ini.sectionNames_.emplace(AsciiLower(section), section);
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    // A repeated key overwrites the earlier one, so the last value in the text wins and carries
    // its spelling.
    ini.Set(section, key, Trim(t.substr(eq + 1)));
  }
  return ini;
}

IniFile IniFile::FromFile(const std::string& path) {
  std::string text;
  if (!ReadFile(path, text)) return IniFile();
  return FromText(text);
}

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& def) const {
  auto s = data_.find(AsciiLower(section));
  if (s == data_.end()) return def;
  auto k = s->second.find(AsciiLower(key));
  return k == s->second.end() ? def : k->second.second;
}

int IniFile::GetInt(const std::string& section, const std::string& key, int def) const {
  // Has is asked first, so def stands only for an absent key, never for a present value that does
  // not parse.
  if (!Has(section, key)) return def;
  return LeadingInt32(GetString(section, key));
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  auto s = data_.find(AsciiLower(section));
  return s != data_.end() && s->second.count(AsciiLower(key)) != 0;
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  sectionNames_.emplace(AsciiLower(section), section);
  data_[AsciiLower(section)][AsciiLower(key)] = {key, value};
}

std::string IniFile::ToText() const {
  std::string out;
  for (const auto& s : data_) {
    // Set records a name for every section it adds to data_, so at finds it. Output follows the
    // sorted lower-case keys, not file order.
    out += "[" + sectionNames_.at(s.first) + "]\n";
    for (const auto& k : s.second) out += k.second.first + "=" + k.second.second + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace platform
