/*
 * Reads os-release through IniFile, whose keys before any header land in the empty section. The
 * chosen value is then unquoted the way a shell would.
 */
#include "platform/OsRelease.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"

namespace platform {

namespace {

std::string ShellValue(const std::string& raw) {
  // Only a value that begins and ends with the same quote mark is unquoted. A lone or mismatched
  // quote comes back as written.
  if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front()) return raw;
  const std::string inner = raw.substr(1, raw.size() - 2);
  if (raw.front() == '\'') return inner;
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    // A backslash is dropped and the character after it is kept as is: "a\"b" gives a"b. A final
    // backslash stays.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    out += inner[i];
  }
  return out;
}

}  // namespace

std::string OsNameFromOsRelease(const std::string& osReleaseText) {
  const IniFile osRelease = IniFile::FromText(osReleaseText);
  std::string name = ShellValue(osRelease.GetString("", "PRETTY_NAME"));
  if (name.empty()) name = ShellValue(osRelease.GetString("", "NAME"));
  return name.empty() ? "Linux" : name;
}

std::string ReadOsRelease() {
  std::string text;
  if (!ReadFile("/etc/os-release", text)) ReadFile("/usr/lib/os-release", text);
  return text;
}

}  // namespace platform
