// What the download engine's tests share: file contents, byte comparisons, the ranges
// asked, and a fixture with a simulator, a work folder and the diagnostic log.
#pragma once
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MakerSim.h"
#include "TestUtil.h"
#include "download/CDownloader.h"
#include "download/EnumErrorCode.h"
#include "log/DiagnosticLog.h"

namespace enginetest {

constexpr int64_t kSeg = 4194304;

// Bytes that differ from offset to offset, so a byte in the wrong place shows.
inline std::string Content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return s;
}

// Where two byte strings first differ; -1 when they are equal. Keeps failures readable.
inline long long FirstDifference(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long long>(i);
  return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

inline int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "bytes=a-b" of a request; false when absent.
inline bool RangeOf(const SimRequest& r, long long& a, long long& b) {
  return std::sscanf(r.Header("Range").c_str(), "bytes=%lld-%lld", &a, &b) == 2;
}

class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    dir = testutil::MakeTempDir("dl");
    local = dir + "/setup.exe";
    logPath = dir + "/diag.log";
    diaglog::Configure(logPath, false);
  }

  std::string Log() {
    el::Loggers::flushAll();
    return testutil::ReadAll(logPath);
  }

  std::vector<SimRequest> Gets(const std::string& path) {
    std::vector<SimRequest> out;
    for (auto& r : sim.RequestsTo(path))
      if (r.method == "GET") out.push_back(r);
    return out;
  }

  // Runs a whole download; the downloader is left for the test to examine.
  std::unique_ptr<download::CDownloader> Download(const std::string& url, int workers,
                                                  const char* reportLabel = "Download") {
    auto d = std::make_unique<download::CDownloader>(url, local, local + ".xml", workers);
    EXPECT_EQ(d->downloadInit(false, reportLabel), download::EnumErrorCode::Success);
    d->setState(download::DownloaderRun);
    EXPECT_TRUE(d->waitDriver(600000));
    return d;
  }

  MakerSim sim;
  std::string dir, local, logPath;
};

}  // namespace enginetest
