// Texts from outside in the server checks: the cross-end service's answer, the program's
// own file name (chosen by the downloading site), and the address and form values made
// from them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/CrossEndCheck.h"
#include "http/UrlEscape.h"
#include "system/Channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  install::CrossEndStatusAccepted(text);
  std::string token;
  if (FuntionImpl::CrossEndToken(text, token)) {
    // The escaped token holds nothing that could end or add to a query value.
    const std::string escaped = http::EscapeComponent(token);
    if (escaped.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%") !=
        std::string::npos)
      __builtin_trap();
  }
  return 0;
}
