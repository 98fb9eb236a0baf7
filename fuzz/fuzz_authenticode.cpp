// The PE and PKCS#7 reader of the Authenticode verifier over arbitrary bytes. Seed it
// with signed installers (the authenticode test writes some) so that mutations reach
// the certificate table and the signature.
#include <cstddef>
#include <cstdint>

#include "platform/Authenticode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const platform::TrustConfig config = [] {
    platform::TrustConfig c;
    c.useSystemStore = false;  // no file reads per input
    c.distrustSha256 = {"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
    // A pinned publisher: every signer found is named (its subject and key read).
    c.publisherKeys = {"ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100"};
    c.publisherName = "Vexlor";
    return c;
  }();
  const platform::TrustResult r = platform::VerifyAuthenticodeBytes(data, size, config);
  // Without anchors nothing can verify.
  if (r.code == platform::wintrust::kOk) __builtin_trap();
  return 0;
}
