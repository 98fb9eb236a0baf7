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

  // The layout read while the file arrives is the whole file's, or waits for more; the
  // digest computed from it gives the same verdict as reading the file.
  platform::ImageDigestLayout whole, part;
  const platform::ImageLayoutRead all = platform::ReadImageDigestLayout(data, size, size, whole);
  if (all == platform::ImageLayoutRead::kNeedMore) __builtin_trap();
  const platform::ImageLayoutRead early = platform::ReadImageDigestLayout(data, size / 3, size, part);
  if (early == platform::ImageLayoutRead::kKnown && (all != early || !(part == whole))) __builtin_trap();
  if (early == platform::ImageLayoutRead::kNone && all != early) __builtin_trap();
  if (all == platform::ImageLayoutRead::kKnown) {
    platform::ImageDigestFeed feed(whole);
    const size_t half = size / 2;
    feed.Update(data, half);
    feed.Update(data + half, size - half);
    platform::KnownImageDigest known;
    known.layout = whole;
    known.fileSize = size;
    known.sha256 = feed.Final();
    const platform::TrustResult k = platform::VerifyAuthenticodeBytes(data, size, config, &known);
    if (k.code != r.code || k.lastError != r.lastError) __builtin_trap();
  }
  return 0;
}
