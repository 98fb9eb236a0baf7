// The PE reader (platform/PeImage.h) and the PKCS#7 reader of the Authenticode verifier
// over arbitrary bytes. Seed it with signed installers (the authenticode test writes
// some) so that mutations reach the certificate table and the signature.
#include <cstddef>
#include <cstdint>

#include "platform/Authenticode.h"
#include "platform/PeImage.h"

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
  // The PE reader: in memory no read inside the size fails; whatever headers it gives lie
  // inside the bytes, and the machine alone is read from any image whose headers are.
  {
    platform::MemoryImageBytes bytes(data, size);
    uint16_t machine = 0;
    const platform::PeRead m = platform::ReadPeMachine(bytes, machine);
    platform::PeHeaders h;
    const platform::PeRead headers = platform::ReadPeHeaders(bytes, h);
    if (m == platform::PeRead::kReadError || headers == platform::PeRead::kReadError) __builtin_trap();
    if (headers == platform::PeRead::kOk) {
      if (m != platform::PeRead::kOk || machine != h.machine) __builtin_trap();
      if (h.checksumOffset + 4 > size || h.certDirOffset + 8 > size ||
          h.sectionTableOffset + uint64_t{h.sectionCount} * 40 > size)
        __builtin_trap();
      if (!h.hasCertDir && (h.certTableOffset != 0 || h.certTableSize != 0)) __builtin_trap();
      for (uint16_t i = 0; i < h.sectionCount; ++i) {
        platform::PeSection section;
        if (platform::ReadPeSection(bytes, h, i, section) != platform::PeRead::kOk) __builtin_trap();
      }
    }
  }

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
