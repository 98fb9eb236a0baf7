// System queries of the FuntionImpl family: stateless, callable from any thread.
#pragma once
#include <string>

namespace FuntionImpl {

// The system's name and its version rank (10.0 means a current system; below 10 is
// older, which the download-information request marks with "&package_type=5").
std::string GetOsNameAndVersion(float& version);

}  // namespace FuntionImpl
