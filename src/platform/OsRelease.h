// The distribution's os-release file, read one way for every report that names the
// system (the program's own and the reporting library's).
#pragma once
#include <string>

namespace platform {

// The system's name from os-release text: PRETTY_NAME, else NAME, else "Linux". A
// quoted value is read as the shell reads it: single quotes as they are, double quotes
// with backslash escapes resolved.
std::string OsNameFromOsRelease(const std::string& osReleaseText);

// /etc/os-release, else /usr/lib/os-release; empty when neither can be read.
std::string ReadOsRelease();

}  // namespace platform
