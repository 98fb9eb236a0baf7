// Addresses as the diagnostic log may show them: a proxy address from the environment can
// carry a user name and password ("http://user:secret@proxy:3128"), which must never reach
// a log file. The address stays as it was otherwise, so the log still tells which proxy
// was configured.
#pragma once
#include <string>

namespace http {

// `address` with the user information of its authority (everything up to its last '@')
// replaced by "***": "http://***@proxy:3128". The authority begins after the first "://"
// unless a '/', '?', '#' or '@' comes before that (then at the start: libcurl also takes
// "user:secret@proxy:3128" as a proxy) and ends at the next '/', '?' or '#'. An '@' only
// after that is not user information; an address without one comes back unchanged.
// Any text is accepted; nothing is decoded, so percent-encoded names are masked whole.
std::string WithoutUserInfo(const std::string& address);

// The same for each entry of a list separated by commas or blanks (no_proxy's form).
std::string WithoutUserInfoInList(const std::string& list);

}  // namespace http
