// The download address for systems older than version 10.0, which get a build of the
// product of their own (its address contains "_vxwin.exe").
#pragma once
#include <string>

namespace install {

// When the version is below 10.0 and the address names that build, the address is
// probed; a 404 means the build is missing, and the page's download address, else its
// extra address, takes its place when it is not a CDN address. Logs the probe and each
// change. Returns the address to use.
std::string OlderWindowsAddress(const std::string& url, float osVersion,
                                const std::string& downloadUrlLabel,
                                const std::string& extraUrlLabel);

}  // namespace install
