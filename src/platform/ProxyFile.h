// The proxy a deployment may name in "proxy.txt" in the reporting's working folder. The
// reporting library reads it for its requests and the program's tests read it through
// the report delivery: one reading for both.
#pragma once
#include <string>

namespace platform {

// The first word of "proxy.txt" in `folder` (at most 254 characters); empty when none.
std::string ProxyFromFile(const std::string& folder);

}  // namespace platform
