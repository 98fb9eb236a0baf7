/*
 * Formats the download speed in MiB per second for the usage events.
 */
#include "install/DownloadStatistics.h"

#include <cstdio>

namespace install {

std::string DownloadSpeedText(int64_t sizeBytes, uint32_t elapsedMs) {
  const float size = static_cast<float>(sizeBytes);
  const uint32_t seconds = elapsedMs / 1000;
  float speed;
  // For example, 52428800 bytes in 2500 ms count as 2 whole seconds: 52428800 / 2 / 1048576 gives
  // "25.00MB/s". Under a second, 1048576 bytes in 500 ms give "2.00MB/s", and 0 ms counts as 1.
  if (seconds > 0)
    speed = size / static_cast<float>(seconds) * (1.0f / 1024) * (1.0f / 1024);
  else
    speed = size / (static_cast<float>(elapsedMs ? elapsedMs : 1) / 1000.0f) * (1.0f / 1024) * (1.0f / 1024);
  char text[64];
  std::snprintf(text, sizeof(text), "%.2fMB/s", speed);
  return text;
}

}  // namespace install
