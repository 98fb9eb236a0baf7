// The reporting library's readings of network answers: the location lookup's CSV line,
// the service-address file, and the event documents wrapped into analytics envelopes;
// and any text as an address for the log, without its user information.
#include <cstddef>
#include <cstdint>
#include <string>

#include "weblog/AnalyticsEnvelope.h"
#include "weblog/MachineFacts.h"
#include "http/UrlEscape.h"
#include "http/UserInfo.h"
#include "weblog/UrlText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  weblog::machine::Location where;
  if (weblog::machine::ParseLocationCsv(text, where)) {
    // What a good answer gives goes into queries: encoded, it never adds a parameter.
    std::string q = http::EscapeComponent(where.country) + http::EscapeComponent(where.city) +
                    http::EscapeComponent(where.ip);
    if (q.find_first_of("&= \r\n") != std::string::npos) __builtin_trap();
  }
  std::string address = weblog::ServiceAddressFrom(text, "https://default.test");
  if (address.find_first_of(" \r\n\t") != std::string::npos) __builtin_trap();
  http::FormEscape(text);
  weblog::EscapeGa4Tail(text);
  weblog::EnvelopeFacts facts;
  weblog::Envelope(text, facts);
  // Masking twice changes nothing more, and text without an '@' is never touched.
  const std::string logged = http::WithoutUserInfo(text);
  if (http::WithoutUserInfo(logged) != logged) __builtin_trap();
  if (text.find('@') == std::string::npos && logged != text) __builtin_trap();
  http::WithoutUserInfoInList(text);
  return 0;
}
