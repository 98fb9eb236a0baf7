#include "SystemInfo.h"

#include "platform/IniFile.h"

namespace FuntionImpl {

std::string GetOsNameAndVersion(float& version) {
  // A current Linux system ranks as a current Windows.
  platform::IniFile osRelease = platform::IniFile::FromFile("/etc/os-release");
  std::string name = osRelease.GetString("", "PRETTY_NAME", "Linux");
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  version = 10.0f;
  return name;
}

}  // namespace FuntionImpl
