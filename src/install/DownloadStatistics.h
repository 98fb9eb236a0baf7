// The download's statistics as the usage events carry them.
#pragma once
#include <cstdint>
#include <string>

namespace install {

// "%.2fMB/s" of the package size over the download's time: by its whole seconds, as
// the maker's reports count them, and from the milliseconds (at least one) when the
// download took less than a second, so that a quick download never divides by zero.
std::string DownloadSpeedText(int64_t sizeBytes, uint32_t elapsedMs);

}  // namespace install
