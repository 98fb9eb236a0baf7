// The download speed reported after the download.
#include <gtest/gtest.h>

#include "install/DownloadStatistics.h"

using install::DownloadSpeedText;

namespace {

TEST(DownloadStatistics, SpeedByWholeSecondsOrUnderASecondByMilliseconds) {
  const int64_t mib = 1 << 20;
  struct Case {
    int64_t size;
    uint32_t ms;
    const char* text;
  } cases[] = {
      {10 * mib, 2000, "5.00MB/s"},
      {10 * mib, 2999, "5.00MB/s"},  // whole seconds, the remainder dropped
      {10 * mib, 1000, "10.00MB/s"},
      {10 * mib, 500, "20.00MB/s"},  // under a second: from the milliseconds
      {mib, 1, "1000.00MB/s"},
      {mib, 0, "1000.00MB/s"},       // no time at all counts as one millisecond
      {0, 0, "0.00MB/s"},            // no size known yet
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadSpeedText(c.size, c.ms), c.text) << c.size << " " << c.ms;
}

}  // namespace
