// The supervised download against the maker-services simulator: a complete file kept,
// stale files discarded, the stall, CDN and network rules, and resuming after the
// download process was killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "download/CDownloadTaskManager.h"
#include "download/CDownloader.h"
#include "install/AttemptReports.h"
#include "log/DiagnosticLog.h"
#include "download/DownLoadImpl.h"
#include "download/EnumErrorCode.h"
#include "MakerSim.h"
#include "NginxFixture.h"
#include "TestUtil.h"
#include "package/DeploymentSettings.h"
#include "package/SkinPackage.h"
#include "platform/Network.h"
#include "report/SingleUserLog.h"

using download::CDownloader;
using download::CDownLoadImpl;
using download::CDownloadTask;
using download::CDownloadTaskManager;
using download::CTask;
using download::DownloaderRun;
using download::DownloaderStop;
using download::EnumErrorCode;
using download::TaskFinished;

extern char** environ;

namespace {

using testutil::MakeTempDir;
using testutil::ReadAll;
using testutil::WriteAll;

constexpr int64_t kSeg = 4194304;

std::string Content(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4093 + seed) & 0xff);
  return s;
}

bool RangeStart(const SimRequest& r, long long& a) {
  long long b = 0;
  return std::sscanf(r.Header("Range").c_str(), "bytes=%lld-%lld", &a, &b) == 2;
}

// Byte intervals [first, last], merged and sorted.
using Spans = std::vector<std::pair<long long, long long>>;

Spans Merge(Spans spans) {
  std::sort(spans.begin(), spans.end());
  Spans out;
  for (const auto& s : spans) {
    if (!out.empty() && s.first <= out.back().second + 1)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  }
  return out;
}

// The bytes a task-info file records as missing.
Spans MissingBytes(const std::string& taskInfoPath) {
  CDownloadTaskManager m("", "", taskInfoPath);
  m.readDownloadTask();
  Spans missing;
  for (const std::unique_ptr<CTask>& base : m.allTasks()) {
    auto* t = static_cast<CDownloadTask*>(base.get());
    const long long last = t->EndPos >= m.ContentLength ? m.ContentLength - 1 : t->EndPos;
    if (t->TaskStatus.load() != TaskFinished) missing.emplace_back(t->DownloadedPos.load(), last);
  }
  return Merge(missing);
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

class SuperDownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    dir = MakeTempDir("super");
    local = dir + "/setup.exe";
    NewLog();
    // The machine's own network state is not what these tests are about.
    platform::OverrideNetworkAlive(1);
  }
  void TearDown() override {
    platform::OverrideNetworkAlive(-1);
    CDownLoadImpl::OverrideNoSpeedLimit(0);
  }

  // Each run gets a log of its own.
  void NewLog() {
    logPath = dir + "/diag" + std::to_string(++logs) + ".log";
    diaglog::Configure(logPath, false);
  }
  std::string Log() {
    el::Loggers::flushAll();
    return ReadAll(logPath);
  }

  EnumErrorCode Run(const std::string& url) {
    progress.clear();
    report.clear();
    return CDownLoadImpl::SuperDownloadFile(url, local, report, [this](int64_t got, int64_t size) {
      progress.emplace_back(got, size);
      if (onProgress) onProgress();
    }, &install::UserLogEngineReports());
  }

  // The bytes the GETs to `path` asked for (ranges cut at the file's end), merged.
  Spans Asked(const std::string& path, long long size) {
    Spans asked;
    for (auto& r : sim.RequestsTo(path)) {
      long long a = 0, b = 0;
      if (r.method == "GET" && std::sscanf(r.Header("Range").c_str(), "bytes=%lld-%lld", &a, &b) == 2)
        asked.emplace_back(a, std::min(b, size - 1));
    }
    return Merge(asked);
  }

  std::vector<long long> GetStarts(const std::string& path) {
    std::vector<long long> starts;
    for (auto& r : sim.RequestsTo(path)) {
      long long a = 0;
      if (r.method == "GET" && RangeStart(r, a)) starts.push_back(a);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
  }

  MakerSim sim;
  std::string dir, local, logPath, report;
  int logs = 0;
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::function<void()> onProgress;
};

TEST(SuperDownload, WorkerCountIsEightPerFiveProcessorsAtLeastFour) {
  const std::pair<long, int> cases[] = {{1, 4}, {2, 4}, {3, 4}, {4, 6}, {8, 12}, {16, 25}};
  for (auto& c : cases) EXPECT_EQ(CDownLoadImpl::WorkerCount(c.first), c.second) << c.first;
}

TEST_F(SuperDownloadTest, ACompleteFileIsKeptAndAFullSizeFileWithoutTaskInfoIsFetchedAgain) {
  const std::string content = Content(2 * kSeg + 5);
  const int64_t size = static_cast<int64_t>(content.size());
  sim.AddFile("/a.exe", content);
  const std::string url = sim.HttpUrl("/a.exe");

  ASSERT_EQ(Run(url), EnumErrorCode::Success);
  EXPECT_TRUE(ReadAll(local) == content);
  ASSERT_FALSE(progress.empty());
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].second, size);
    if (i > 0) {
      EXPECT_GE(progress[i].first, progress[i - 1].first);
    }
  }
  std::string log = Log();
  EXPECT_NE(log.find(" Average speed: "), std::string::npos);
  EXPECT_NE(log.find("MB/s"), std::string::npos);
  EXPECT_NE(log.find(" Download speed range "), std::string::npos);

  // Everything is on disk and the task-info file says so: no transfer at all.
  sim.ClearRequests();
  NewLog();
  ASSERT_EQ(Run(url), EnumErrorCode::Success);
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{size, size}}));
  EXPECT_TRUE(GetStarts("/a.exe").empty());
  log = Log();
  EXPECT_NE(log.find(" Load tasks from file success!"), std::string::npos);
  EXPECT_EQ(log.find(" Average speed: "), std::string::npos);
  EXPECT_TRUE(ReadAll(local) == content);

  // The right size alone says nothing about the bytes: without the task-info file the
  // whole file is fetched again into it (one stream, or a second worker taking the
  // second segment when it comes free before the stream announced its range).
  std::remove((local + ".xml").c_str());
  WriteAll(local, std::string(content.size(), 'P'));
  sim.ClearRequests();
  ASSERT_EQ(Run(url), EnumErrorCode::Success);
  EXPECT_EQ(Asked("/a.exe", size), (Spans{{0, size - 1}}));
  const std::vector<long long> starts = GetStarts("/a.exe");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.front(), 0);
  for (long long s : starts) EXPECT_EQ(s % (4LL << 20), 0) << "requests start at a segment";
  EXPECT_TRUE(ReadAll(local) == content);

  // A task-info file whose download is gone (a cleaner removed only the installer)
  // records no bytes that exist: everything is fetched again.
  std::remove(local.c_str());
  sim.ClearRequests();
  ASSERT_EQ(Run(url), EnumErrorCode::Success);
  EXPECT_EQ(Asked("/a.exe", size), (Spans{{0, size - 1}}));
  EXPECT_TRUE(ReadAll(local) == content);
}

TEST_F(SuperDownloadTest, AStallEndsWithTenAndTheCdnReportIsKept) {
  CDownLoadImpl::OverrideNoSpeedLimit(1000);
  SimFileOptions opt;
  opt.cdnHeaders = true;
  opt.fault = SimFault::Stall;
  // 1,000 bytes into the last of three segments, whether a request of its own or a
  // stream from an earlier segment reaches it.
  opt.faultAtOffset = 2 * kSeg + 1000;
  opt.stallMs = 3000;
  sim.AddFile("/stall.exe", Content(3 * kSeg), opt);
  EXPECT_EQ(Run(sim.HttpUrl("/stall.exe")), EnumErrorCode::NoSpeedTooLong);
  EXPECT_NE(Log().find("too long no speed:"), std::string::npos);
  // Taken before the downloader let its tasks go: the two finished segments.
  EXPECT_EQ(report.rfind("T(", 0), 0u) << report;
  EXPECT_NE(report.find("C(AMS/HIT;AMS/HIT;)"), std::string::npos) << report;
  // Both files stay for the next attempt.
  EXPECT_EQ(SizeOf(local), 3 * kSeg);
  EXPECT_GT(SizeOf(local + ".xml"), 0);
}

TEST_F(SuperDownloadTest, FailedRequestsEndACdnDownloadButNotAPlainOne) {
  // Two segments: a CDN address may fail six requests in total.
  const std::string content = Content(2 * kSeg);
  struct Case {
    const char* host;
    int failures;  // answers for the first segment that break off at once; -1: all
    EnumErrorCode result;
  } cases[] = {
      {"dl.vexlor.localhost", -1, EnumErrorCode::CdnFailed},
      {"127.0.0.1", 10, EnumErrorCode::Success},
  };
  for (const Case& c : cases) {
    SimFileOptions opt;
    opt.fault = SimFault::Reset;
    opt.faultAfterBytes = 0;
    opt.faultRangeFrom = 0;
    opt.faultTimes = c.failures;
    sim.AddFile("/f.exe", content, opt);
    std::remove(local.c_str());
    std::remove((local + ".xml").c_str());
    NewLog();
    EXPECT_EQ(Run(sim.HttpUrl("/f.exe", c.host)), c.result) << c.host;
    const std::string log = Log();
    if (c.result == EnumErrorCode::CdnFailed) {
      EXPECT_NE(log.find(" ---cdn fail:"), std::string::npos);
      EXPECT_NE(log.find(" > 3 * 2"), std::string::npos);
    } else {
      EXPECT_EQ(log.find(" ---cdn fail:"), std::string::npos);
      EXPECT_TRUE(ReadAll(local) == content);
      // Each worker writes a failure once and counts its repeats: every failed request
      // is accounted for, in fewer lines than failures.
      const std::string text = " 服务器返回文件大小非法", summary = " Curl error 18 (repeated ";
      int written = 0, repeated = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++written;
      for (size_t at = log.find(summary); at != std::string::npos; at = log.find(summary, at + 1))
        repeated += std::atoi(log.c_str() + at + summary.size());
      EXPECT_EQ(written + repeated, c.failures);
      EXPECT_LT(written, c.failures);
    }
  }
}

TEST_F(SuperDownloadTest, ALostNetworkEndsWithNine) {
  // Slow enough that the loss is seen while bytes are still on their way.
  SimFileOptions slow;
  slow.bytesPerSecond = 2 * 1024 * 1024;
  sim.AddFile("/n.exe", Content(3 * kSeg), slow);
  // Gone before the start.
  platform::OverrideNetworkAlive(0);
  EXPECT_EQ(Run(sim.HttpUrl("/n.exe")), EnumErrorCode::NetworkNotAlive);
  EXPECT_NE(Log().find("network is  no  alive"), std::string::npos);
  // Gone during the download.
  platform::OverrideNetworkAlive(1);
  std::remove(local.c_str());
  std::remove((local + ".xml").c_str());
  NewLog();
  onProgress = [] { platform::OverrideNetworkAlive(0); };
  EXPECT_EQ(Run(sim.HttpUrl("/n.exe")), EnumErrorCode::NetworkNotAlive);
  EXPECT_EQ(progress.size(), 1u);
  EXPECT_NE(Log().find("network is  no  alive"), std::string::npos);
}

TEST_F(SuperDownloadTest, InitialisationFailuresAreReturnedUnchanged) {
  sim.AddFile("/i.exe", Content(100));
  EXPECT_EQ(Run("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/i.exe"),
            EnumErrorCode::GetContentLengthFailed);
  local = dir + "/missing/setup.exe";
  EXPECT_EQ(Run(sim.HttpUrl("/i.exe")), EnumErrorCode::OpenLocalFileFailed);
  EXPECT_TRUE(progress.empty());
}

// A file that cannot be written ends the download before the server hears of it: no
// probe, no size event, only the opening's own event.
TEST_F(SuperDownloadTest, AnUnwritableFolderIsRefusedBeforeAnyProbe) {
  sim.AddFile("/u.exe", Content(100));
  WriteAll(dir + "/a file", "not a folder");
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"no such folder", dir + "/missing/setup.exe"},
      {"a file where the folder should be", dir + "/a file/setup.exe"},
  };
  for (const auto& c : cases) {
    sim.ClearRequests();
    NewLog();
    local = c.path;
    const auto& queue = report::CSingleUserLog::Instance()->Ga4Queue();
    const size_t before = queue.size();
    EXPECT_EQ(Run(sim.HttpUrl("/u.exe")), EnumErrorCode::OpenLocalFileFailed) << c.name;
    EXPECT_TRUE(sim.Requests().empty()) << c.name;
    std::vector<std::string> events;
    const auto after = report::CSingleUserLog::Instance()->Ga4Queue();
    for (size_t i = before; i < after.size(); ++i)
      events.push_back(after[i].category + "/" + after[i].action + "/" + after[i].label);
    // 3: the path's folder was not found.
    EXPECT_EQ(events, std::vector<std::string>{"Other/OpenFileErrCode/3"}) << c.name;
    EXPECT_EQ(Log().find(" GetSize: "), std::string::npos) << c.name;
  }
}

TEST_F(SuperDownloadTest, AServerOfferingHttp2ServesTheProbeAndTheWholeDownload) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start(true)) << nginx.Error();
  testutil::ScopedBuiltPackage builtPackage;
  ASSERT_TRUE(TrustCaFile(nginx.CaFile()));
  const std::string content = Content(2 * kSeg + 999);
  const int64_t size = static_cast<int64_t>(content.size());
  nginx.AddFile("setup.exe", content);
  const std::string url = nginx.Url("/setup.exe");

  CDownloadTaskManager probe(url, "", "", &install::UserLogEngineReports());
  CURLcode code = CURLE_OK;
  std::string xcache;
  EXPECT_EQ(probe.getContentLength(code, xcache), size);
  EXPECT_FALSE(probe.probedETag().empty());
  EXPECT_FALSE(probe.probedLastModified().empty());
  EXPECT_EQ(Run(url), EnumErrorCode::Success);
  EXPECT_TRUE(ReadAll(local) == content);
  // nginx writes a request's line after it has answered: wait for the ranged ones.
  auto ranged = [&] {
    int n = 0;
    for (const std::string& line : nginx.AccessLines())
      if (line.rfind("GET /setup.exe HTTP/1.1 206 \"bytes=", 0) == 0) ++n;
    return n;
  };
  EXPECT_TRUE(testutil::Eventually([&] { return ranged() >= 1; }));  // one stream, or one per worker
  for (const std::string& line : nginx.AccessLines())
    EXPECT_NE(line.find(" HTTP/1.1 "), std::string::npos) << line;
  // The validator is kept with the progress.
  EXPECT_NE(ReadAll(local + ".xml").find("<ETag>" + probe.probedETag() + "</ETag>"), std::string::npos);
}

TEST_F(SuperDownloadTest, AFailedProbeKeepsTheProgressAndAnEarlyFailureLeavesNoFile) {
  const std::string content = Content(3 * kSeg);
  sim.AddFile("/p.exe", content);
  sim.AddRedirectLoop("/loop.exe");
  const std::string url = sim.HttpUrl("/p.exe");
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/p.exe";

  // Nothing fetched, nothing left behind.
  struct Early {
    std::string url;
    EnumErrorCode result;
  } early[] = {{refused, EnumErrorCode::GetContentLengthFailed},
               {sim.HttpUrl("/loop.exe"), EnumErrorCode::TooManyRedirects},
               {sim.HttpUrl("/absent.exe"), EnumErrorCode::GetContentLengthFailed}};
  for (const Early& e : early) {
    EXPECT_EQ(Run(e.url), e.result) << e.url;
    EXPECT_EQ(SizeOf(local), -1) << e.url;
    EXPECT_EQ(SizeOf(local + ".xml"), -1) << e.url;
  }

  // An interrupted download: two segments done, the third begun.
  auto limit = std::make_unique<testutil::ScopedOverride>(CDownLoadImpl::OverrideNoSpeedLimit, 1000, 0);
  SimFileOptions stall;
  stall.fault = SimFault::Stall;
  stall.faultRangeFrom = 2 * kSeg;
  stall.faultAfterBytes = 1000;
  stall.stallMs = 3000;
  sim.SetFileOptions("/p.exe", stall);
  ASSERT_EQ(Run(url), EnumErrorCode::NoSpeedTooLong);
  limit.reset();
  const std::string partial = ReadAll(local), taskInfo = ReadAll(local + ".xml");
  ASSERT_EQ(static_cast<int64_t>(partial.size()), 3 * kSeg);

  // Probes that learn nothing about the remote file discard nothing.
  struct Failing {
    const char* name;
    SimFault fault;
    bool refusedAddress;
  } failing[] = {{"404 page", SimFault::NotFound, false},
                 {"503 page", SimFault::ServerError, false},
                 {"refused connection", SimFault::None, true}};
  for (const Failing& f : failing) {
    SimFileOptions opt;
    opt.fault = f.fault;
    sim.SetFileOptions("/p.exe", opt);
    EXPECT_EQ(Run(f.refusedAddress ? refused : url), EnumErrorCode::GetContentLengthFailed) << f.name;
    EXPECT_TRUE(ReadAll(local) == partial) << f.name;
    EXPECT_EQ(ReadAll(local + ".xml"), taskInfo) << f.name;
  }

  // The server answers again: the download goes on where it stopped.
  sim.SetFileOptions("/p.exe", {});
  sim.ClearRequests();
  NewLog();
  ASSERT_EQ(Run(url), EnumErrorCode::Success);
  EXPECT_NE(Log().find(" Load tasks from file success!"), std::string::npos);
  EXPECT_EQ(GetStarts("/p.exe"), (std::vector<long long>{2 * kSeg + 1000}));
  EXPECT_TRUE(ReadAll(local) == content);
}

// The times between the GETs the server saw, in order of arrival.
std::vector<std::chrono::milliseconds> GapsBetween(const std::vector<SimRequest>& gets) {
  std::vector<std::chrono::milliseconds> gaps;
  for (size_t i = 1; i < gets.size(); ++i)
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(gets[i].received -
                                                                         gets[i - 1].received));
  return gaps;
}

std::string HttpDate(std::chrono::system_clock::time_point when) {
  const time_t t = std::chrono::system_clock::to_time_t(when);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

TEST_F(SuperDownloadTest, ABusyServerIsGivenTheTimeItsRetryAfterAsks) {
  // One segment: one request at a time, so every gap the server sees is a wait of ours.
  const std::string content = Content(1 << 20);
  // A date two to three seconds ahead, in whole seconds: the next GET comes at that second
  // at the earliest.
  const auto dateAt = std::chrono::system_clock::from_time_t(
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 3);
  struct Case {
    const char* name;
    int status;
    std::string retryAfter;
    int busyAnswers;          // -1: every GET
    uint32_t noSpeedLimitMs;  // 0: the download's own
    EnumErrorCode result;
    size_t gets;
    std::chrono::milliseconds leastGap;
    const char* logged;
  } cases[] = {
      {"503, seconds", 503, "1", 2, 0, EnumErrorCode::Success, 3, std::chrono::milliseconds(1000),
       " answer 503 asks to retry after 1 s: the server is asked nothing for "},
      {"429, a date", 429, HttpDate(dateAt), 1, 0, EnumErrorCode::Success, 2, std::chrono::milliseconds(0),
       " answer 429 asks to retry after "},
      // Beyond the download's own limit for no progress: that limit ends it, as always,
      // without another request.
      {"503, an hour", 503, "3600", -1, 2000, EnumErrorCode::NoSpeedTooLong, 1, std::chrono::milliseconds(0),
       " answer 503 asks to retry after 3600 s, beyond the download's limit of 2 s: "},
  };
  for (const Case& c : cases) {
    SimFileOptions opt;
    opt.fault = SimFault::ServerError;
    opt.faultGetsOnly = true;
    opt.errorStatus = c.status;
    opt.faultTimes = c.busyAnswers;
    opt.extraHeaders = {{"Retry-After", c.retryAfter}};
    sim.AddFile("/busy.exe", content, opt);
    std::remove(local.c_str());
    std::remove((local + ".xml").c_str());
    sim.ClearRequests();
    NewLog();
    testutil::ScopedOverride limit(CDownLoadImpl::OverrideNoSpeedLimit, c.noSpeedLimitMs, 0u);
    EXPECT_EQ(Run(sim.HttpUrl("/busy.exe")), c.result) << c.name;
    std::vector<SimRequest> gets;
    for (auto& r : sim.RequestsTo("/busy.exe"))
      if (r.method == "GET") gets.push_back(r);
    ASSERT_EQ(gets.size(), c.gets) << c.name;
    for (auto gap : GapsBetween(gets)) EXPECT_GE(gap, c.leastGap) << c.name;
    if (c.status == 429) {
      EXPECT_GE(gets.back().received, dateAt) << c.name;
    }
    if (c.result == EnumErrorCode::Success) {
      EXPECT_TRUE(ReadAll(local) == content) << c.name;
    }
    EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name << "\n" << Log();
  }
}

TEST_F(SuperDownloadTest, AllWorkersTogetherAskABusyServerOncePerWaitAndGoOnWhenItRecovers) {
  // Three segments, each a request of its own at first; every GET is answered 503 with
  // "Retry-After: 1" until the server recovers, after five seconds of its own time.
  const std::string content = Content(3 * kSeg);
  SimFileOptions busy;
  busy.fault = SimFault::ServerError;
  busy.faultGetsOnly = true;
  busy.extraHeaders = {{"Retry-After", "1"}};
  sim.AddFile("/busy.exe", content, busy);
  const auto window = std::chrono::seconds(5);
  auto gets = [&] {
    std::vector<SimRequest> out;
    for (auto& r : sim.RequestsTo("/busy.exe"))
      if (r.method == "GET") out.push_back(r);
    return out;
  };
  std::atomic<bool> recovered{false};
  std::thread server([&] {
    // Recovers once a GET arrives after the window (or the download has ended).
    for (size_t seen = 1;; ++seen) {
      if (!sim.WaitForRequests("/busy.exe", seen + 1, 120000)) break;
      const std::vector<SimRequest> g = gets();
      if (g.size() >= 2 && g.back().received - g.front().received >= window) break;
    }
    sim.SetFileOptions("/busy.exe", {});
    recovered = true;
  });
  const EnumErrorCode result = Run(sim.HttpUrl("/busy.exe"));
  server.join();
  ASSERT_TRUE(recovered.load());
  EXPECT_EQ(result, EnumErrorCode::Success);
  EXPECT_TRUE(ReadAll(local) == content);

  // Within the window: the first requests of the segments (at most one each), then one
  // request per second at most.
  const std::vector<SimRequest> all = gets();
  ASSERT_FALSE(all.empty());
  size_t inWindow = 0;
  for (const SimRequest& r : all)
    if (r.received - all.front().received < window) ++inWindow;
  EXPECT_LE(inWindow, 3u + 5u);
  EXPECT_GE(inWindow, 2u);
  const std::string log = Log();
  EXPECT_NE(log.find(" answer 503 asks to retry after 1 s: the server is asked nothing for "), std::string::npos)
      << log;
}

TEST_F(SuperDownloadTest, ADownloadWhoseProgressCannotBeSavedEndsWithSeven) {
  // The task-info file's temporary file cannot be created beside it: its name would be
  // longer than a file name may be. The download itself can be written.
  local = dir + "/" + std::string(245, 'n');
  SimFileOptions slow;
  slow.bytesPerSecond = 262144;
  sim.AddFile("/s.exe", Content(1 << 20), slow);
  EXPECT_EQ(Run(sim.HttpUrl("/s.exe")), EnumErrorCode::OpenLocalFileFailed);
  const std::string log = Log();
  EXPECT_NE(log.find(" [Error]: save taskinfo file failed, create temporary file error code = 36"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(", 3 in a row: "), std::string::npos);
  EXPECT_NE(log.find(" [Error]: the download's progress cannot be saved, download ended"),
            std::string::npos);
  EXPECT_EQ(log.find(" Average speed: "), std::string::npos);
}

// Run in a process of its own by the kill test (through the environment); skipped
// otherwise.
// `content` answered as a server would: the range asked for, or the whole when ranges are
// not served.
SimReply RangeAnswer(const SimRequest& r, const std::string& content, const SimHeaders& validators,
                     bool ranges) {
  SimReply reply;
  reply.contentType = "application/octet-stream";
  reply.headers = validators;
  const long long size = static_cast<long long>(content.size());
  long long a = 0, b = 0;
  if (ranges && std::sscanf(r.Header("Range").c_str(), "bytes=%lld-%lld", &a, &b) == 2 && a < size) {
    b = std::min(b, size - 1);
    reply.status = 206;
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) +
                                                    "/" + std::to_string(size));
    reply.body = content.substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1));
  } else {
    reply.body = content;
  }
  return reply;
}

TEST_F(SuperDownloadTest, TheFirstSegmentIsAskedForBesideTheProbeAndKeptOnlyWhenTheProbeAgrees) {
  const std::string file = Content(2 * kSeg + 5);
  const SimHeaders both = {{"ETag", "\"v2\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
  const SimHeaders dated = {{"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}};
  struct Case {
    const char* what;
    std::string file;            // what the probe describes and every later GET serves
    SimHeaders validators;       // the file's
    std::string early;           // what the first GET is served from
    SimHeaders earlyValidators;
    bool ranges;
    bool kept;
  };
  const Case cases[] = {
      {"the same file", file, both, file, both, true, true},
      {"the same file, no validators", file, {}, file, {}, true, true},
      // The early answer is of a longer file than the probed one: its bytes reach past the
      // probed end.
      {"another size", file.substr(0, kSeg / 4), both, Content(2 * kSeg + 5, 3), both, true, false},
      {"another ETag", file, both, Content(2 * kSeg + 5, 9),
       {{"ETag", "\"v1\""}, {"Last-Modified", "Tue, 15 Dec 2026 10:00:00 GMT"}}, true, false},
      {"another Last-Modified", file, dated, Content(2 * kSeg + 5, 9),
       {{"Last-Modified", "Mon, 14 Dec 2026 10:00:00 GMT"}}, true, false},
      {"200 without ranges", file, both, file, both, false, false},
  };
  const std::string path = "/early.exe";
  const std::string url = sim.HttpUrl(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(local.c_str());
    std::remove((local + ".xml").c_str());
    sim.ClearRequests();
    std::atomic<int> heldUntilGet{0}, answeredAlone{0};
    // The probe's answer waits until a GET has arrived.
    sim.Handle("HEAD", path, [&](const SimRequest&) {
      (sim.WaitForRequests(path, 2, 30000) ? heldUntilGet : answeredAlone)++;
      SimReply reply;
      reply.contentType = "application/octet-stream";
      reply.headers = c.validators;
      if (c.ranges) reply.headers.emplace_back("Accept-Ranges", "bytes");
      reply.body = c.file;  // only its length is sent
      return reply;
    });
    sim.Handle("GET", path, [&](const SimRequest& r) {
      bool first = true;
      for (const SimRequest& o : sim.RequestsTo(path))
        if (o.method == "GET" && o.sequence < r.sequence) first = false;
      return first ? RangeAnswer(r, c.early, c.earlyValidators, c.ranges)
                   : RangeAnswer(r, c.file, c.validators, c.ranges);
    });

    ASSERT_EQ(Run(url), EnumErrorCode::Success);
    EXPECT_TRUE(ReadAll(local) == c.file);
    EXPECT_EQ(heldUntilGet.load(), 1);
    EXPECT_EQ(answeredAlone.load(), 0);
    std::vector<SimRequest> gets;
    for (const SimRequest& r : sim.RequestsTo(path))
      if (r.method == "GET") gets.push_back(r);
    ASSERT_FALSE(gets.empty());
    // The first GET asks from byte 0 on (as far as the file goes: its size is not known).
    EXPECT_EQ(gets.front().Header("Range").rfind("bytes=0-", 0), 0u) << gets.front().Header("Range");
    size_t fromZero = 0;
    for (const SimRequest& r : gets) {
      long long a = -1;
      if (RangeStart(r, a) && a == 0) ++fromZero;
    }
    // Kept: the first segment is never asked for again. Dropped: it is asked for afresh.
    if (c.kept) {
      EXPECT_EQ(fromZero, 1u);
    } else if (c.ranges) {
      EXPECT_GE(fromZero, 2u);
    }
    sim.Remove("HEAD", path);
    sim.Remove("GET", path);
  }
}

TEST(SuperDownloadChild, DownloadsForTheKillTest) {
  const char* url = std::getenv("VX_CHILD_URL");
  const char* out = std::getenv("VX_CHILD_OUT");
  if (!url || !out) GTEST_SKIP() << "only run by the kill test";
  curl_global_init(CURL_GLOBAL_ALL);
  diaglog::Configure(std::string(out) + ".log", false);
  platform::OverrideNetworkAlive(1);
  if (const char* workers = std::getenv("VX_CHILD_WORKERS")) {
    // The engine alone, with the workers asked for.
    CDownloader d(url, out, std::string(out) + ".xml", std::atoi(workers));
    if (d.downloadInit(false, "") == EnumErrorCode::Success) d.setState(DownloaderRun);
    else d.setState(DownloaderStop);
    d.waitDriver(600000);
    return;
  }
  std::string report;
  CDownLoadImpl::SuperDownloadFile(url, out, report, nullptr, &install::UserLogEngineReports());
}

// Starts this test program again to download `url` into the local file (through the
// supervisor, or with `workers` workers and the engine alone), its output discarded.
pid_t SpawnDownload(const std::string& url, const std::string& local, int workers) {
  std::string urlEnv = "VX_CHILD_URL=" + url;
  std::string outEnv = "VX_CHILD_OUT=" + local;
  std::string workersEnv = "VX_CHILD_WORKERS=" + std::to_string(workers);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(&urlEnv[0]);
  env.push_back(&outEnv[0]);
  if (workers > 0) env.push_back(&workersEnv[0]);
  env.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=SuperDownloadChild.*";
  char* argv[] = {&self[0], &filter[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  if (posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, env.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Kills the child with SIGKILL once `enough` holds (checked every 20 ms, for a minute at
// most); true when it did hold and the child died of the signal.
bool KillWhen(pid_t child, const std::function<bool()>& enough) {
  bool reached = false;
  for (int i = 0; i < 3000 && !reached; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    reached = enough();
  }
  kill(child, SIGKILL);
  int status = 0;
  return waitpid(child, &status, 0) == child && reached && WIFSIGNALED(status);
}

TEST_F(SuperDownloadTest, AKilledDownloadResumesAndAChangedRemoteFileStartsAfresh) {
  // Eight segments at 1 MiB/s per connection: the download takes seconds.
  const std::string content = Content(8 * kSeg + 77);
  SimFileOptions slow;
  slow.bytesPerSecond = 1048576;
  sim.AddFile("/k.exe", content, slow);

  const pid_t child = SpawnDownload(sim.HttpUrl("/k.exe"), local, 0);
  ASSERT_GT(child, 0);

  // Kill it once the task-info file records more than a tenth of the file.
  auto savedProgress = [&] {
    CDownloadTaskManager m("", "", local + ".xml");
    m.readDownloadTask();
    int64_t got = 0;
    for (const std::unique_ptr<CTask>& base : m.allTasks()) {
      auto* t = static_cast<CDownloadTask*>(base.get());
      got += t->DownloadedPos.load() - t->StartPos;
    }
    return got;
  };
  const int64_t size = static_cast<int64_t>(content.size());
  ASSERT_TRUE(KillWhen(child, [&] { return savedProgress() > size / 10; }));
  ASSERT_LT(savedProgress(), size);  // it was killed mid-download

  // The interrupted state: the local file already has the remote size.
  EXPECT_EQ(SizeOf(local), size);
  const std::string partial = ReadAll(local), taskInfo = ReadAll(local + ".xml");
  const Spans missing = MissingBytes(local + ".xml");
  ASSERT_FALSE(missing.empty());

  // Same remote file: exactly the missing bytes are asked for.
  sim.SetFileOptions("/k.exe", {});
  sim.ClearRequests();
  NewLog();
  ASSERT_EQ(Run(sim.HttpUrl("/k.exe")), EnumErrorCode::Success);
  EXPECT_NE(Log().find(" Load tasks from file success!"), std::string::npos);
  EXPECT_EQ(Asked("/k.exe", size), missing);
  WriteAll(dir + "/reference", content);
  EXPECT_EQ(CDownLoadImpl::FileMd5(local), CDownLoadImpl::FileMd5(dir + "/reference"));

  // The same interrupted state, but the remote file has changed its size: nothing of
  // the old one is kept.
  WriteAll(local, partial);
  WriteAll(local + ".xml", taskInfo);
  const std::string changed = Content(8 * kSeg + 4096, 7);
  sim.AddFile("/k.exe", changed);
  sim.ClearRequests();
  NewLog();
  ASSERT_EQ(Run(sim.HttpUrl("/k.exe")), EnumErrorCode::Success);
  EXPECT_EQ(Log().find(" Load tasks from file success!"), std::string::npos);
  const long long changedSize = static_cast<long long>(changed.size());
  EXPECT_EQ(Asked("/k.exe", changedSize), (Spans{{0, changedSize - 1}}));
  EXPECT_EQ(GetStarts("/k.exe").front(), 0);
  EXPECT_TRUE(ReadAll(local) == changed);
}

TEST_F(SuperDownloadTest, AStreamThroughManySegmentsKilledMidwayResumesWithTheMissingBytesOnly) {
  // One worker, twelve segments, 4 MiB/s: a single stream crosses boundary after
  // boundary, taking each segment as it reaches it and recording it in the task-info file.
  const std::string content = Content(12 * kSeg + 1234, 3);
  const int64_t size = static_cast<int64_t>(content.size());
  SimFileOptions slow;
  slow.bytesPerSecond = 4 * 1048576;
  sim.AddFile("/s.exe", content, slow);
  const pid_t child = SpawnDownload(sim.HttpUrl("/s.exe"), local, 1);
  ASSERT_GT(child, 0);
  auto finishedSegments = [&] {
    CDownloadTaskManager m("", "", local + ".xml");
    m.readDownloadTask();
    int n = 0;
    for (const std::unique_ptr<CTask>& t : m.allTasks()) n += t->TaskStatus.load() == TaskFinished;
    return n;
  };
  ASSERT_TRUE(KillWhen(child, [&] { return finishedSegments() >= 4; }));
  ASSERT_LT(finishedSegments(), 12);
  // All of it came through one request.
  std::vector<long long> starts = GetStarts("/s.exe");
  EXPECT_EQ(starts, (std::vector<long long>{0}));
  const Spans missing = MissingBytes(local + ".xml");
  ASSERT_FALSE(missing.empty());
  EXPECT_GE(missing.front().first, 4 * kSeg);

  // The next run asks for exactly the bytes the file does not record, and the result is
  // the remote file.
  sim.SetFileOptions("/s.exe", {});
  sim.ClearRequests();
  NewLog();
  ASSERT_EQ(Run(sim.HttpUrl("/s.exe")), EnumErrorCode::Success);
  EXPECT_NE(Log().find(" Load tasks from file success!"), std::string::npos);
  EXPECT_EQ(Asked("/s.exe", size), missing);
  EXPECT_TRUE(ReadAll(local) == content);
}

}  // namespace
