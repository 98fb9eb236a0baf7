#include "platform/IniFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

#include "platform/Paths.h"

namespace platform {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

long long LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    neg = text[i] == '-';
    ++i;
  }
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int d = text[i] - '0';
    if (v > (LLONG_MAX - d) / 10) return neg ? LLONG_MIN : LLONG_MAX;
    v = v * 10 + d;
  }
  return neg ? -v : v;
}

IniFile IniFile::FromText(const std::string& text) {
  IniFile ini;
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      section = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      ini.sectionNames_.emplace(Lower(section), section);
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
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
  auto s = data_.find(Lower(section));
  if (s == data_.end()) return def;
  auto k = s->second.find(Lower(key));
  return k == s->second.end() ? def : k->second.second;
}

int IniFile::GetInt(const std::string& section, const std::string& key, int def) const {
  if (!Has(section, key)) return def;
  long long v = LeadingInteger(GetString(section, key));
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  auto s = data_.find(Lower(section));
  return s != data_.end() && s->second.count(Lower(key)) != 0;
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  sectionNames_.emplace(Lower(section), section);
  data_[Lower(section)][Lower(key)] = {key, value};
}

std::string IniFile::ToText() const {
  std::string out;
  for (const auto& s : data_) {
    out += "[" + sectionNames_.at(s.first) + "]\n";
    for (const auto& k : s.second) out += k.second.first + "=" + k.second.second + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace platform
