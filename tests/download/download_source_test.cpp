// The choice of the download address and the CDN failure counter behind it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "download/DownloadSource.h"
#include "TestUtil.h"

namespace {

// Passed as the product to both the address choice and the counter functions, so a counter written
// in one step of a test is read by the calls after it.
const char kProduct[] = "Vexlor Screen Recorder";

TEST(DownloadSource, TheFirstAddressThatIsNoCdnAddressIsChosen) {
  testutil::ScopedRegistry registry;
  struct Case {
    std::vector<std::string> candidates;
    const char* chosen;
  } cases[] = {
      {{"http://dl.vexlor.com/a.exe", "https://www.vexlor.com/downloads/extra/a.exe"},
       "https://www.vexlor.com/downloads/extra/a.exe"},
      {{"https://www.vexlor.com/1.exe", "https://www.vexlor.com/2.exe"}, "https://www.vexlor.com/1.exe"},
      {{"http://cdn.vexlor.com/a.exe", "http://dl.vexlor.com/a.exe"}, ""},
      {{}, ""},
  };
  // Each case gets its own log capture, so the search below sees only that case's lines.
  for (const Case& c : cases) {
    testutil::LogCapture log;
    EXPECT_EQ(download::ChooseRemotePath(c.candidates, 1, kProduct), c.chosen);
    std::string text = log.Text();
    // A non-empty expected address must show up in the log as the address used; an empty one,
    // which covers the empty candidate list, must log the failure code -1.
    if (*c.chosen) {
      EXPECT_NE(text.find(std::string(" UrlUsed: ") + c.chosen), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(" checkRemotePath fail: -1"), std::string::npos) << text;
    }
  }
}

TEST(DownloadSource, TheCounterBarsCdnsAboveThreeWithoutChangingTheChoice) {
  testutil::ScopedRegistry registry;
  const std::vector<std::string> candidates = {"http://dl.vexlor.com/a.exe",
                                               "https://www.vexlor.com/a.exe"};
  struct Case {
    const char* stored;  // nullptr: no value
    int barred;
  } cases[] = {{nullptr, 0}, {"3", 0}, {"4", 1}, {"9", 1}, {":", 0}, {"x", 0}};
  for (const Case& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(FuntionImpl::WriteCdnFailureCounter(kProduct, c.stored));
    }
    testutil::LogCapture log;
    EXPECT_EQ(download::ChooseRemotePath(candidates, 1, kProduct), "https://www.vexlor.com/a.exe");
    EXPECT_NE(log.Text().find(" isForbidCDN: " + std::to_string(c.barred)), std::string::npos)
        << (c.stored ? c.stored : "(none)");
  }
}

TEST(CdnFailureCounter, RaisingCountsUpAndStartsAgainAfterNine) {
  testutil::ScopedRegistry registry;
  std::string text;
  EXPECT_FALSE(FuntionImpl::ReadCdnFailureCounter(kProduct, text));
  // Each raise steps the stored character, so "9" is followed by ":" and ":" by "1".
  const char* expected[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", ":", "1"};
  for (const char* want : expected) {
    FuntionImpl::RaiseCdnFailureCounter(kProduct);
    ASSERT_TRUE(FuntionImpl::ReadCdnFailureCounter(kProduct, text));
    EXPECT_EQ(text, want);
  }
  // "-5" lies outside that range, and raising it restarts the count at "1".
  ASSERT_TRUE(FuntionImpl::WriteCdnFailureCounter(kProduct, "-5"));
  FuntionImpl::RaiseCdnFailureCounter(kProduct);
  ASSERT_TRUE(FuntionImpl::ReadCdnFailureCounter(kProduct, text));
  EXPECT_EQ(text, "1");
}

TEST(CdnFailureCounter, ConcurrentRaisesAreAllCounted) {
  testutil::ScopedRegistry registry;
  std::vector<std::thread> threads;
  // Four threads each raise once on a fresh registry: reading "4" means no raise was lost, and 4
  // is above the threshold of 3.
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { FuntionImpl::RaiseCdnFailureCounter(kProduct); });
  for (auto& t : threads) t.join();
  std::string text;
  ASSERT_TRUE(FuntionImpl::ReadCdnFailureCounter(kProduct, text));
  EXPECT_EQ(text, "4");
  EXPECT_TRUE(FuntionImpl::CdnFailedTooOften(kProduct));
}

}  // namespace
