#include "http/UserInfo.h"

namespace http {

std::string WithoutUserInfo(const std::string& address) {
  size_t begin = 0;
  const size_t scheme = address.find("://");
  // The "://" holds a '/' itself, one past `scheme`.
  if (scheme != std::string::npos && address.find_first_of("/?#@") > scheme) begin = scheme + 3;
  size_t end = address.find_first_of("/?#", begin);
  if (end == std::string::npos) end = address.size();
  // The last '@': a password written with an unescaped '@' is masked whole.
  size_t at = std::string::npos;
  for (size_t i = begin; i < end; ++i)
    if (address[i] == '@') at = i;
  if (at == std::string::npos) return address;
  return address.substr(0, begin) + "***" + address.substr(at);
}

std::string WithoutUserInfoInList(const std::string& list) {
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t sep = list.find_first_of(", \t", from);
    if (sep == std::string::npos) {
      out += WithoutUserInfo(list.substr(from));
      return out;
    }
    out += WithoutUserInfo(list.substr(from, sep - from));
    out += list[sep];
    from = sep + 1;
  }
}

}  // namespace http
