// The download engine against the maker-services simulator: segment tasks, the
// task-info file on resume, workers writing ranged answers into one file, the driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/CDownloadTaskManager.h"
#include "download/CDownloadThread.h"
#include "download/CDownloader.h"
#include "install/AttemptReports.h"
#include "log/DiagnosticLog.h"
#include "EngineFixture.h"
#include "MakerSim.h"
#include "RawServer.h"
#include "report/SingleUserLog.h"
#include "TestUtil.h"

using download::CDownloader;
using download::CDownloadTask;
using download::CDownloadTaskManager;
using download::CDownloadThreadManager;
using download::CTask;
using download::DownloaderIdle;
using download::DownloaderRun;
using download::DownloaderStop;
using download::DownloadInfo;
using download::EnumErrorCode;
using download::StoredProgress;
using download::TaskFailed;
using download::TaskFinished;
using download::TaskRunning;
using download::TaskWaiting;

namespace {

using testutil::MakeTempDir;
using testutil::ReadAll;
using testutil::WriteAll;

using namespace enginetest;

// The task ids in the order the driver handed them out.
std::vector<int> Handouts(const std::string& log) {
  std::vector<int> ids;
  const std::string mark = "do task task id = ";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
    ids.push_back(std::atoi(log.c_str() + at + mark.size()));
  return ids;
}

class DownloadEngineTest : public EngineTest {};

TEST_F(DownloadEngineTest, AFileIsCutIntoFourMegabyteSegments) {
  struct Case {
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> segments;
  } cases[] = {
      {10, {{0, 10}}},
      {kSeg, {{0, kSeg}}},
      {2 * kSeg - 1, {{0, 2 * kSeg - 1}}},
      {2 * kSeg, {{0, kSeg - 1}, {kSeg, 2 * kSeg}}},
      {3 * kSeg + 5, {{0, kSeg - 1}, {kSeg, 2 * kSeg - 1}, {2 * kSeg, 3 * kSeg + 5}}},
  };
  for (const Case& c : cases) {
    std::string path = "/f" + std::to_string(c.size) + ".exe";
    sim.AddFile(path, std::string(static_cast<size_t>(c.size), 'a'));
    CDownloadTaskManager m(sim.HttpUrl(path), local, local + ".xml", &install::UserLogEngineReports());
    ASSERT_EQ(m.generateDownloadTask(false, ""), EnumErrorCode::Success) << c.size;
    EXPECT_EQ(m.ContentLength, c.size);
    EXPECT_EQ(m.TasksCount, static_cast<int>(c.segments.size()));
    ASSERT_EQ(m.pendingTasks().size(), c.segments.size()) << c.size;
    int id = 1;
    for (CTask* base : m.pendingTasks()) {
      auto* t = static_cast<CDownloadTask*>(base);
      const auto& want = c.segments[id - 1];
      EXPECT_EQ(t->TaskId, id);
      EXPECT_EQ(t->StartPos, want.first) << c.size << " task " << id;
      EXPECT_EQ(t->EndPos, want.second) << c.size << " task " << id;
      EXPECT_EQ(t->DownloadedPos, t->StartPos);
      EXPECT_EQ(t->ContentLength, c.size);
      EXPECT_EQ(t->RemotePath, sim.HttpUrl(path));
      EXPECT_EQ(t->LocalPath, local);
      ++id;
    }
    EXPECT_EQ(m.checkSegments(), StoredProgress::Valid);
  }
}

TEST_F(DownloadEngineTest, ProbeOutcomesAreReportedAndRedirectsWalkedOneHopPerProbe) {
  sim.AddFile("/final.exe", std::string(5000, 'a'));
  sim.AddRedirectChain("/start.exe", "/final.exe", 3);
  std::atomic<int> heads{0};
  sim.Handle("HEAD", "/flaky.exe", [&](const SimRequest&) {
    SimReply r;
    if (++heads > 3) r.body = std::string(77, 'x');  // the first three carry no size
    return r;
  });
  {
    CDownloadTaskManager m(sim.HttpUrl("/start.exe"), local, local + ".xml", &install::UserLogEngineReports());
    ASSERT_EQ(m.generateDownloadTask(false, "Download"), EnumErrorCode::Success);
    EXPECT_EQ(m.remotePath(), sim.HttpUrl("/final.exe"));
    EXPECT_EQ(static_cast<CDownloadTask*>(m.allTasks().front().get())->RemotePath, sim.HttpUrl("/final.exe"));
    // Each probe starts one hop further along the chain: four probes reach the file.
    EXPECT_EQ(sim.CountTo("/start.exe"), 1u);
    EXPECT_EQ(sim.CountTo("/final.exe"), 4u);
    EXPECT_EQ(report::CSingleUserLog::Instance()->Ga4Queue().back().label,
              "Success/Null/Null/Null/Null");
  }
  {
    CDownloadTaskManager m(sim.HttpUrl("/flaky.exe"), local, local + ".xml", &install::UserLogEngineReports());
    ASSERT_EQ(m.generateDownloadTask(false, "Download"), EnumErrorCode::Success);
    EXPECT_EQ(m.ContentLength, 77);
    auto ev = report::CSingleUserLog::Instance()->Ga4Queue().back();
    EXPECT_EQ(ev.category, "Other");
    EXPECT_EQ(ev.action, "Download");
    EXPECT_EQ(ev.label, "error:0/error:0/error:0/Success/Null");
    EXPECT_NE(Log().find(" GetSize: Download, error:0/error:0/error:0/Success/Null"), std::string::npos);
  }
  {
    sim.AddRedirectLoop("/loop.exe");
    CDownloadTaskManager m(sim.HttpUrl("/loop.exe"), local, local + ".xml", &install::UserLogEngineReports());
    EXPECT_EQ(m.generateDownloadTask(false, ""), EnumErrorCode::TooManyRedirects);
    EXPECT_TRUE(m.allTasks().empty());
    EXPECT_NE(Log().find(", error CURLE_TOO_MANY_REDIRECTS"), std::string::npos);
  }
  {
    // A Content-Location header names the answer's own resource, not a redirect.
    SimFileOptions opt;
    opt.extraHeaders = {{"Content-Location", "/elsewhere.exe"}};
    sim.AddFile("/located.exe", std::string(1234, 'c'), opt);
    sim.ClearRequests();
    CDownloadTaskManager m(sim.HttpUrl("/located.exe"), local, local + ".xml", &install::UserLogEngineReports());
    ASSERT_EQ(m.generateDownloadTask(false, ""), EnumErrorCode::Success);
    EXPECT_EQ(m.ContentLength, 1234);
    EXPECT_EQ(m.remotePath(), sim.HttpUrl("/located.exe"));
    EXPECT_EQ(sim.CountTo("/located.exe"), 1u);
  }
  {
    // Addresses only ever lead to HTTP or HTTPS, also through a redirect.
    sim.AddRedirect("/to-file.exe", "file:///etc/passwd");
    CDownloadTaskManager m(sim.HttpUrl("/to-file.exe"), local, local + ".xml", &install::UserLogEngineReports());
    EXPECT_NE(m.generateDownloadTask(false, ""), EnumErrorCode::Success);
    CDownloadTaskManager direct("file:///etc/passwd", local, local + ".xml");
    EXPECT_EQ(direct.generateDownloadTask(false, ""), EnumErrorCode::GetContentLengthFailed);
  }
  CDownloadTaskManager none("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/x.exe", local, "");
  EXPECT_EQ(none.generateDownloadTask(false, ""), EnumErrorCode::GetContentLengthFailed);
  EXPECT_NE(Log().find(" [Error]: Get ContentLength Fail, tried 5 times"), std::string::npos);
}

TEST_F(DownloadEngineTest, TheProbeReadsHeaderNamesInAnyCaseAndOnlyAnAnswerOfTheFile) {
  // Header names in lower case, as HTTP/2 writes them; the status line decides whether
  // the answer is the file at all.
  const std::string file =
      "HTTP/1.1 200 OK\r\ncontent-length: 1234\r\netag: \"v7\"\r\n"
      "last-modified: Tue, 01 Aug 2023 10:00:00 GMT\r\ncf-cache-status: HIT\r\n"
      "cf-ray: 7d2a1c9e3b4f5a6b-AMS\r\nconnection: close\r\n\r\n";
  const std::map<std::string, std::string> answers = {
      {"/file.exe", file},
      {"/moved.exe", "HTTP/1.1 302 Found\r\nlocation: /file.exe\r\ncontent-length: 0\r\n\r\n"},
      {"/ranged.exe", "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 0-0/5555\r\n"
                      "content-length: 1\r\n\r\n"},
      {"/cached.exe", "HTTP/1.1 200 OK\r\nx-cache: HIT from edge\r\ncontent-length: 77\r\n"
                      "etag: W/\"weak\"\r\n\r\n"},
      {"/missing.exe", "HTTP/1.1 404 Not Found\r\ncontent-length: 9\r\n\r\n"},
      {"/busy.exe", "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 12\r\n\r\n"},
      {"/gone-after-move.exe", "HTTP/1.1 301 Moved\r\nlocation: /missing.exe\r\n\r\n"},
  };
  RawServer server(RawServer::Mode::Answer, [&](const std::string& head) {
    const size_t a = head.find(' ') + 1;
    auto it = answers.find(head.substr(a, head.find(' ', a) - a));
    return it == answers.end() ? std::string("HTTP/1.1 400 Bad\r\n\r\n") : it->second;
  });
  ASSERT_GT(server.Port(), 0);
  struct Case {
    const char* path;
    int64_t size;
    const char* finalPath;
    const char* etag;
    const char* lastModified;
    const char* cdnLabel;  // the probe's CDN event, when one is due
    const char* xcache;
  } cases[] = {
      {"/file.exe", 1234, "/file.exe", "\"v7\"", "Tue, 01 Aug 2023 10:00:00 GMT", "AMS/ HIT", ""},
      {"/moved.exe", 1234, "/file.exe", "\"v7\"", "Tue, 01 Aug 2023 10:00:00 GMT", "AMS/ HIT", ""},
      {"/ranged.exe", 5555, "/ranged.exe", "", "", nullptr, ""},
      {"/cached.exe", 77, "/cached.exe", "", "", "HIT from edge", "HIT from edge"},  // a weak ETag
      {"/missing.exe", 0, "/missing.exe", "", "", nullptr, ""},
      {"/busy.exe", 0, "/busy.exe", "", "", nullptr, ""},
      {"/gone-after-move.exe", 0, "/missing.exe", "", "", nullptr, ""},
  };
  for (const Case& c : cases) {
    const size_t events = report::CSingleUserLog::Instance()->Ga4Queue().size();
    CDownloadTaskManager m(server.Url(c.path), local, "", &install::UserLogEngineReports());
    CURLcode code = CURLE_OK;
    std::string xcache;
    EXPECT_EQ(m.getContentLength(code, xcache), c.size) << c.path;
    EXPECT_EQ(m.remotePath(), server.Url(c.finalPath)) << c.path;
    EXPECT_EQ(m.probedETag(), c.etag) << c.path;
    EXPECT_EQ(m.probedLastModified(), c.lastModified) << c.path;
    EXPECT_EQ(xcache, c.xcache) << c.path;
    const auto queue = report::CSingleUserLog::Instance()->Ga4Queue();
    if (c.cdnLabel) {
      ASSERT_GT(queue.size(), events) << c.path;
      EXPECT_EQ(queue.back().action, "3.CDNStatus");
      EXPECT_EQ(queue.back().label, c.cdnLabel) << c.path;
    } else {
      EXPECT_EQ(queue.size(), events) << c.path;
    }
  }
  // An error page's length never becomes the file's size: no tasks, no local file.
  CDownloadTaskManager m(server.Url("/missing.exe"), local, local + ".xml", &install::UserLogEngineReports());
  EXPECT_EQ(m.generateDownloadTask(false, ""), EnumErrorCode::GetContentLengthFailed);
  EXPECT_TRUE(m.allTasks().empty());
  EXPECT_NE(Log().find(" Get Contentlength = 0, status 404"), std::string::npos);
  EXPECT_EQ(access(local.c_str(), F_OK), -1);
}

TEST_F(DownloadEngineTest, AWholeDownloadRunsInParallelSegmentsWithTheRightBytes) {
  const std::string content = Content(6 * kSeg + 12345);
  std::atomic<int> active{0}, peak{0};
  sim.Handle("", "/par.exe", [&](const SimRequest& rq) {
    SimReply r;
    r.contentType = "application/octet-stream";
    long long a = 0, b = 0;
    if (rq.method != "GET" || !RangeOf(rq, a, b)) {
      r.body = content;
      return r;
    }
    int now = ++active;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    // Hold the first answer until a second worker's request has arrived (or two seconds
    // have passed), so that the overlap does not depend on how fast threads start.
    for (int waited = 0; peak.load() < 2 && waited < 2000; waited += 10)
      sim.SleepUnlessStopped(10);
    --active;
    b = std::min<long long>(b, static_cast<long long>(content.size()) - 1);
    r.status = 206;
    r.headers = {{"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                       std::to_string(content.size())},
                 {"CF-RAY", "8a1b2c3d4e5f-AMS"},
                 {"CF-Cache-Status", "HIT"}};
    r.body = content.substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1));
    return r;
  });
  auto d = Download(sim.HttpUrl("/par.exe"), 3);
  EXPECT_EQ(FirstDifference(ReadAll(local), content), -1);
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 2);
  // Streams run on through the segments ahead of them: fewer requests than the seven
  // segments, each starting at a segment, and every segment's bytes announced once. How
  // many fewer depends on timing: a worker left idle splits the largest pending run and
  // adds a request (on a loaded machine six were seen).
  auto gets = Gets("/par.exe");
  const size_t segments = (content.size() + kSeg - 1) / kSeg;
  EXPECT_LT(gets.size(), segments);
  for (const auto& g : gets) {
    long long a = 0, b = 0;
    ASSERT_TRUE(RangeOf(g, a, b));
    EXPECT_EQ(a % kSeg, 0) << a;
  }
  const std::string ranges = Log();
  for (int id = 1; id <= 6; ++id)
    EXPECT_EQ(CountOf(ranges, " Request Range: (" + std::to_string(id) + ", "), 1) << id;
  DownloadInfo info = d->downloadInfo();
  EXPECT_EQ(info.downloadedSize, static_cast<int64_t>(content.size()) + 1);
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(info.requestTimes, 0);
  EXPECT_TRUE(d->transferStarted());
  EXPECT_EQ(d->getCdnReport(), "T();C(AMS/HIT;AMS/HIT;AMS/HIT;AMS/HIT;AMS/HIT;AMS/HIT;)");
  const std::string log = Log();
  EXPECT_NE(log.find(" Download will stop"), std::string::npos);
  EXPECT_EQ(log.find("Mission Failed"), std::string::npos);
  EXPECT_NE(log.find(" Download Stopped！"), std::string::npos);
  // The saved file says every segment is finished.
  const std::string saved = ReadAll(local + ".xml");
  EXPECT_EQ(CountOf(saved, "<TaskStatus>1</TaskStatus>"), 6);
  EXPECT_EQ(d->resetDownloader(), 1);
  EXPECT_TRUE(d->taskManager().allTasks().empty());
  EXPECT_EQ(d->state(), DownloaderIdle);
}

TEST_F(DownloadEngineTest, AFailedSegmentIsRetriedBehindThePendingOnes) {
  const std::string content = Content(5 * kSeg + 100);
  SimFileOptions opt;
  opt.fault = SimFault::Reset;  // the first answer for the first segment breaks off
  opt.faultRangeFrom = 0;
  opt.faultTimes = 1;
  opt.faultAfterBytes = 1000;
  sim.AddFile("/retry.exe", content, opt);
  auto d = Download(sim.HttpUrl("/retry.exe"), 2);
  EXPECT_EQ(FirstDifference(ReadAll(local), content), -1);
  // The first worker streams from the start, the second from the middle of the rest.
  // When the first answer breaks, the rest of its run (2 and 3) is pending again and the
  // broken segment goes behind it: segment 2 is handed out before the retry. Which worker
  // takes what, and whether a free worker splits a run first (3 from the stream at 2, 5
  // or 6 from the one at 4), depends on timing; every segment but the broken one is
  // handed out once at most.
  std::vector<int> handouts = Handouts(Log());
  ASSERT_GE(handouts.size(), 4u);
  EXPECT_EQ(handouts[0], 1);
  EXPECT_EQ(handouts[1], 4);
  std::map<int, int> times;
  for (int id : handouts) {
    EXPECT_TRUE(id >= 1 && id <= 6) << id;
    ++times[id];
  }
  EXPECT_EQ(times[1], 2);
  for (const auto& t : times) {
    if (t.first != 1) {
      EXPECT_EQ(t.second, 1) << t.first;
    }
  }
  const auto retry = std::find(handouts.begin() + 1, handouts.end(), 1);
  const auto two = std::find(handouts.begin(), handouts.end(), 2);
  ASSERT_NE(two, handouts.end());
  EXPECT_LT(two, retry);
  auto gets = Gets("/retry.exe");
  ASSERT_EQ(gets.size(), Handouts(Log()).size());
  // The retry resumes where the broken answer stopped. It is handed out last, but the
  // workers' requests may reach the server in either order.
  int resumed = 0;
  for (const auto& g : gets) {
    long long a = 0, b = 0;
    ASSERT_TRUE(RangeOf(g, a, b));
    if (a == 1000) ++resumed;
  }
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(d->downloadInfo().requestTimes, 1);
}

// The result of a download is judged by the last figures: an update that follows the one
// before within the same millisecond (the stop's, right after the last pass) still counts
// the bytes written since.
TEST_F(DownloadEngineTest, EveryUpdateOfTheFiguresTakesTheBytesWrittenSince) {
  sim.AddFile("/figures.exe", Content(2 * kSeg));
  CDownloader d(sim.HttpUrl("/figures.exe"), local, local + ".xml", 2);
  ASSERT_EQ(d.downloadInit(false, ""), EnumErrorCode::Success);
  auto* first = static_cast<CDownloadTask*>(d.taskManager().allTasks().front().get());
  for (int64_t written : {int64_t{1000}, int64_t{5000}, kSeg}) {
    // Back to back, so most rounds fall within one millisecond of the update before.
    d.updateDownloadInfo();
    first->DownloadedPos.store(first->StartPos + written - 1);
    d.updateDownloadInfo();
    EXPECT_EQ(d.downloadInfo().downloadedSize, written + 1) << written;  // + the other segment's one
  }
  d.resetDownloader();
}

TEST_F(DownloadEngineTest, AStopFromOutsideEndsRunningRequestsAndSavesTheirPositions) {
  SimFileOptions opt;
  opt.fault = SimFault::Stall;
  opt.faultAfterBytes = 1000;
  opt.stallMs = -1;  // until the simulator stops: only the stop ends these requests
  sim.AddFile("/stall.exe", Content(5 * kSeg), opt);
  CDownloader d(sim.HttpUrl("/stall.exe"), local, local + ".xml", 3);
  ASSERT_EQ(d.downloadInit(false, ""), EnumErrorCode::Success);
  d.setState(DownloaderRun);
  // Three workers start at segments 1, 4 and 3 (the middles of what is left ahead of the
  // others); segments 2 and 5 wait for the streams before them.
  ASSERT_TRUE(sim.WaitForRequests("/stall.exe", 4, 30000));  // the probe and three GETs
  // Each started segment has its first 1000 bytes; every segment counts one more.
  ASSERT_TRUE(testutil::Eventually([&] { return d.downloadInfo().downloadedSize >= 3 * 1000 + 5; }));
  d.setState(DownloaderStop);
  ASSERT_TRUE(d.waitDriver(180000));
  const std::string log = Log();
  size_t failed = log.find(" Stopping Download,Mission Failed");
  size_t update = log.find(" Stopping Download,Update DownloadInfo");
  size_t stopped = log.find(" Download Stopped！");
  ASSERT_NE(failed, std::string::npos);
  ASSERT_NE(update, std::string::npos);
  EXPECT_LT(failed, update);
  EXPECT_LT(update, stopped);
  EXPECT_EQ(Gets("/stall.exe").size(), 3u);  // nothing handed out after the stop
  // The saved positions let a later attempt resume.
  CDownloadTaskManager back("", "", local + ".xml");
  back.readDownloadTask();
  ASSERT_EQ(back.allTasks().size(), 5u);
  for (const std::unique_ptr<CTask>& base : back.allTasks()) {
    auto* t = static_cast<CDownloadTask*>(base.get());
    const bool started = t->TaskId != 2 && t->TaskId != 5;
    EXPECT_EQ(t->DownloadedPos, t->StartPos + (started ? 1000 : 0)) << t->TaskId;
    EXPECT_EQ(t->TaskStatus, started ? TaskFailed : TaskWaiting) << t->TaskId;
  }
}

TEST_F(DownloadEngineTest, ATaskInfoFileOfFinishedSegmentsNeedsNoTransfer) {
  const std::string content = Content(2 * kSeg);
  sim.AddFile("/done.exe", content);
  WriteAll(local, content);
  CDownloadTaskManager m(sim.HttpUrl("/done.exe"), local, local + ".xml");
  m.ContentLength = 2 * kSeg;
  m.TasksCount = 2;
  for (int i = 1; i <= 2; ++i) {
    auto t = std::make_unique<CDownloadTask>();
    t->TaskId = i;
    t->StartPos = (i - 1) * kSeg;
    t->EndPos = i == 2 ? 2 * kSeg : kSeg - 1;
    t->DownloadedPos = t->EndPos;
    t->TaskStatus = TaskFinished;
    t->RemotePath = sim.HttpUrl("/done.exe");
    m.addTask(std::move(t));
  }
  m.saveDownloadTask();
  auto d = Download(sim.HttpUrl("/done.exe"), 4);
  EXPECT_FALSE(d->transferStarted());
  EXPECT_TRUE(Gets("/done.exe").empty());
  EXPECT_EQ(Handouts(Log()).size(), 0u);
  EXPECT_NE(Log().find(" Load tasks from file success!"), std::string::npos);
  EXPECT_EQ(FirstDifference(ReadAll(local), content), -1);
}

TEST_F(DownloadEngineTest, AnUnusableTaskInfoFileIsDiscardedAndARunningTaskResumes) {
  const std::string content = Content(2 * kSeg + 7);
  sim.AddFile("/resume.exe", content);
  const std::string url = sim.HttpUrl("/resume.exe");
  auto task = [&](int id, int64_t start, int64_t end, int64_t pos, int status) {
    return "<Task><StartPos>" + std::to_string(start) + "</StartPos><EndPos>" + std::to_string(end) +
           "</EndPos><DownloadedPos>" + std::to_string(pos) + "</DownloadedPos><RemotePath>" + url +
           "</RemotePath><LocalPath>" + local + "</LocalPath><TaskStatus>" + std::to_string(status) +
           "</TaskStatus><TaskId>" + std::to_string(id) + "</TaskId><RequestTimes>3</RequestTimes></Task>";
  };
  auto file = [&](int64_t length, const std::string& tasks, int count = 2) {
    return "<TaskInfo><TasksCount>" + std::to_string(count) + "</TasksCount><ContentLength>" +
           std::to_string(length) +
           "</ContentLength><DownloadTime>900</DownloadTime>" + tasks + "</TaskInfo>";
  };
  const int64_t n = 2 * kSeg + 7;
  struct Case {
    const char* name;
    std::string text;
  } bad[] = {
      {"not xml", "<TaskInfo><Task>garbage"},
      {"truncated", file(n, task(1, 0, kSeg - 1, 5, 3)).substr(0, 150)},
      {"stale size", file(n + 1, task(1, 0, kSeg - 1, 5, 3) + task(2, kSeg, n + 1, kSeg, 0))},
      {"gap", file(n, task(1, 0, kSeg - 2, 5, 3) + task(2, kSeg, n, kSeg, 0))},
      {"short", file(n, task(1, 0, kSeg - 1, 5, 3) + task(2, kSeg, n - 1, kSeg, 0))},
      {"position outside", file(n, task(1, 0, kSeg - 1, kSeg + 9, 3) + task(2, kSeg, n, kSeg, 0))},
      {"empty", file(n, "")},
      {"count differs", file(n, task(1, 0, kSeg - 1, 5, 3) + task(2, kSeg, n, kSeg, 0), 0)},
  };
  for (const Case& c : bad) {
    WriteAll(local + ".xml", c.text);
    CDownloadTaskManager m(url, local, local + ".xml");
    EXPECT_EQ(m.loadDownloadTask(false, ""), EnumErrorCode::Success) << c.name;
    EXPECT_NE(Log().find(" taskinfo file error"), std::string::npos) << c.name;
    EXPECT_EQ(m.DownloadTime, 0) << c.name;
    ASSERT_EQ(m.pendingTasks().size(), 2u) << c.name;
    for (const std::unique_ptr<CTask>& base : m.allTasks()) {
      auto* t = static_cast<CDownloadTask*>(base.get());
      EXPECT_EQ(t->DownloadedPos, t->StartPos) << c.name;
      EXPECT_EQ(t->TaskStatus, TaskWaiting) << c.name;
    }
    diaglog::Configure(logPath = dir + "/" + std::to_string(&c - bad) + ".log", false);
  }

  // A sound file whose first task was running when the program stopped: it is loaded as
  // pending, and its next request starts where it stopped. The second, failed with its
  // position on its last byte, may lack that byte: it is fetched again.
  std::string prefix = content.substr(0, 5);
  WriteAll(local, prefix);
  WriteAll(local + ".xml", file(n, task(1, 0, kSeg - 1, 5, 3) + task(2, kSeg, n, kSeg, 0)));
  {
    std::string lastByteOpen = file(n, task(1, 0, kSeg - 1, kSeg - 1, 2) + task(2, kSeg, n, kSeg, 0));
    CDownloadTaskManager m("", "", "");
    m.parseTaskInfo(lastByteOpen.data(), lastByteOpen.size());
    ASSERT_EQ(m.allTasks().size(), 2u);
    EXPECT_EQ(static_cast<CDownloadTask*>(m.allTasks().front().get())->DownloadedPos, kSeg - 2);
  }
  auto d = Download(url, 2);
  EXPECT_NE(Log().find(" Load tasks from file success!"), std::string::npos);
  EXPECT_EQ(FirstDifference(ReadAll(local), content), -1);
  // One stream from where the first segment stopped through the untouched second one.
  bool resumed = false;
  for (auto& r : Gets("/resume.exe")) {
    long long a = 0, b = 0;
    if (RangeOf(r, a, b) && a == 5 && b == n) resumed = true;
    EXPECT_NE(a, 0);  // the first five bytes were never asked for again
  }
  EXPECT_TRUE(resumed);
  EXPECT_GE(d->downloadInfo().downloadTime, 900);  // carried across the resume
}

TEST_F(DownloadEngineTest, StoredProgressGoesOnAtThisRunsAddressOnlyForTheSameRemoteFile) {
  // Two remote files of the same size; the first segment is stored as finished, with
  // the bytes of one of them.
  const int64_t n = 2 * kSeg + 7;
  const std::string content = Content(n);
  std::string other = content;
  for (size_t i = 0; i < 4096; ++i) other[i] = static_cast<char>(other[i] ^ 0x55);
  const char* lm1 = "Tue, 01 Aug 2023 10:00:00 GMT";
  struct Case {
    const char* name;
    bool moved;             // the stored progress came from another address
    bool sameBytes;         // it holds bytes of the file now served
    const char* storedETag;
    const char* storedLastModified;
    const char* servedETag;
    const char* servedLastModified;
    bool resumed;
  } cases[] = {
      {"moved, same ETag", true, true, "\"v1\"", "", "\"v1\"", "", true},
      {"moved, same Last-Modified", true, true, "", lm1, "", lm1, true},
      {"moved, another ETag", true, false, "\"v0\"", lm1, "\"v1\"", lm1, false},
      {"moved, nothing to compare", true, false, "", "", "", "", false},
      {"moved, the server gives no validator", true, false, "\"v1\"", "", "", "", false},
      {"same address, another ETag", false, false, "\"v0\"", "", "\"v1\"", "", false},
      {"same address, another Last-Modified", false, false, "", lm1, "", "Wed, 02 Aug 2023", false},
      {"same address, stored by an older program", false, true, "", "", "\"v1\"", lm1, true},
  };
  const std::string oldUrl = sim.HttpUrl("/old.exe"), newUrl = sim.HttpUrl("/new.exe");
  for (const Case& c : cases) {
    diaglog::Configure(logPath = dir + "/" + std::to_string(&c - cases) + "-moved.log", false);
    const std::string stored = c.moved ? oldUrl : newUrl;
    auto task = [&](int id, int64_t start, int64_t end, int64_t pos, int status) {
      return "<Task><StartPos>" + std::to_string(start) + "</StartPos><EndPos>" +
             std::to_string(end) + "</EndPos><DownloadedPos>" + std::to_string(pos) +
             "</DownloadedPos><RemotePath>" + stored + "</RemotePath><LocalPath>" + local +
             "</LocalPath><TaskStatus>" + std::to_string(status) + "</TaskStatus><TaskId>" +
             std::to_string(id) + "</TaskId><RequestTimes>0</RequestTimes></Task>";
    };
    std::string validators;
    if (*c.storedETag) validators += "<ETag>" + std::string(c.storedETag) + "</ETag>";
    if (*c.storedLastModified)
      validators += "<LastModified>" + std::string(c.storedLastModified) + "</LastModified>";
    WriteAll(local + ".xml", "<TaskInfo><TasksCount>2</TasksCount><ContentLength>" +
                                 std::to_string(n) + "</ContentLength><DownloadTime>0</DownloadTime>" +
                                 validators + task(1, 0, kSeg - 1, kSeg - 1, 1) +
                                 task(2, kSeg, n, kSeg, 0) + "</TaskInfo>");
    WriteAll(local, (c.sameBytes ? content : other).substr(0, kSeg) + std::string(n - kSeg, 'P'));
    SimFileOptions served;
    if (*c.servedETag) served.extraHeaders.emplace_back("ETag", c.servedETag);
    if (*c.servedLastModified) served.extraHeaders.emplace_back("Last-Modified", c.servedLastModified);
    sim.AddFile("/new.exe", content, served);
    sim.AddFile("/old.exe", other);
    sim.ClearRequests();

    auto d = Download(newUrl, 2);
    EXPECT_EQ(Log().find(" Load tasks from file success!") != std::string::npos, c.resumed) << c.name;
    std::vector<long long> starts;
    for (auto& r : Gets("/new.exe")) {
      long long a = 0, b = 0;
      if (RangeOf(r, a, b)) starts.push_back(a);
    }
    std::sort(starts.begin(), starts.end());
    if (c.resumed) {
      EXPECT_EQ(starts, std::vector<long long>{kSeg}) << c.name;  // only the missing segment
    } else {
      // Afresh: the first segment is fetched again (one stream may carry both segments).
      ASSERT_FALSE(starts.empty()) << c.name;
      EXPECT_EQ(starts.front(), 0) << c.name;
    }
    EXPECT_EQ(sim.CountTo("/old.exe"), 0u) << c.name;  // requests go to this run's address
    EXPECT_EQ(FirstDifference(ReadAll(local), content), -1) << c.name;
    // The saved progress names this run's address and the validator it was checked with.
    const std::string saved = ReadAll(local + ".xml");
    EXPECT_EQ(CountOf(saved, "<RemotePath>" + newUrl + "</RemotePath>"), 2) << c.name;
    EXPECT_EQ(saved.find("<RemotePath>" + oldUrl), std::string::npos) << c.name;
    if (*c.servedETag) {
      EXPECT_NE(saved.find("<ETag>"), std::string::npos) << c.name;
    }
  }
}

TEST_F(DownloadEngineTest, FailedInitialisationsGiveTheirCodesAndTheDriverStillEnds) {
  sim.AddFile("/ok.exe", "0123456789");
  sim.AddRedirectLoop("/loop.exe");
  const std::string refused = "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/x.exe";
  struct Case {
    const char* name;
    std::string url, localPath;
    EnumErrorCode result;
  } cases[] = {
      {"local file", sim.HttpUrl("/ok.exe"), dir + "/missing/setup.exe", EnumErrorCode::OpenLocalFileFailed},
      {"no size", refused, local, EnumErrorCode::GetContentLengthFailed},
      {"redirect loop", sim.HttpUrl("/loop.exe"), local, EnumErrorCode::TooManyRedirects},
  };
  // Progress an earlier run saved must survive a failed initialisation.
  const std::string earlier = "<DownloadTaskInfo>earlier progress</DownloadTaskInfo>";
  for (const Case& c : cases) {
    WriteAll(local + ".xml", earlier);
    sim.ClearRequests();
    CDownloader d(c.url, c.localPath, c.localPath + ".xml", 2);
    EXPECT_EQ(d.downloadInit(false, ""), c.result) << c.name;
    // A local file that cannot be opened is refused before the server is asked.
    if (c.result == EnumErrorCode::OpenLocalFileFailed) {
      EXPECT_TRUE(sim.Requests().empty()) << c.name;
    }
    // The local file the initialisation made goes again when it fails: none is left.
    EXPECT_NE(access(c.localPath.c_str(), F_OK), 0) << c.name;
    d.setState(DownloaderStop);
    EXPECT_TRUE(d.waitDriver(180000)) << c.name;
    EXPECT_EQ(d.resetDownloader(), 1);
    EXPECT_EQ(ReadAll(local + ".xml"), earlier) << c.name;
  }
  EXPECT_EQ(CountOf(Log(), " [Error]: error to loadDownloadTask"), 2);
  // Once the size is known the file is created at that size, before any byte arrives.
  std::remove(local.c_str());
  std::remove((local + ".xml").c_str());
  CDownloader d(sim.HttpUrl("/ok.exe"), local, local + ".xml", 2);
  EXPECT_EQ(d.downloadInit(false, ""), EnumErrorCode::Success);
  EXPECT_EQ(ReadAll(local), std::string(10, '\0'));
  d.setState(DownloaderStop);
  EXPECT_TRUE(d.waitDriver(180000));
}

// One worker, one segment task, the file pre-filled so that any stray write shows.
class SegmentTest : public DownloadEngineTest {
 protected:
  void SetUp() override {
    DownloadEngineTest::SetUp();
    WriteAll(local_, std::string(size, 'P'));
    ASSERT_EQ(pool.createThreads(1), 1);
  }
  void TearDown() override {
    pool.stopThreads();
    pool.resetPool();
  }
  CDownloadTask* Task(const std::string& url, int64_t start, int64_t end) {
    task.TaskId = static_cast<int>(start / kSeg) + 1;
    task.StartPos = start;
    task.EndPos = end;
    task.DownloadedPos = start;
    task.ContentLength = size;
    task.RemotePath = url;
    task.TaskStatus = TaskRunning;
    task.RequestTimes = 0;
    task.CdnTrace.clear();
    return &task;
  }
  void RunOnce() {
    ASSERT_EQ(pool.giveTaskToAThreadTodo(&task), 1);
    ASSERT_TRUE(testutil::Eventually([&] {
      pool.recycleThreads();
      return pool.m_busyThreads.empty();
    }));
  }
  const int64_t size = 2 * kSeg;
  std::string local_ = MakeTempDir("seg") + "/f.exe";
  CDownloadThreadManager pool{local_};
  CDownloadTask task;
};

TEST_F(SegmentTest, AnswersThatAreNotTheAskedRangeWriteNothing) {
  const std::string content = Content(size);
  struct Case {
    const char* name;
    SimFault fault;
    int64_t start, end;
  } cases[] = {
      {"range ignored, second segment", SimFault::IgnoreRanges, kSeg, 2 * kSeg},
      {"range ignored, first segment", SimFault::IgnoreRanges, 0, kSeg - 1},
      {"404 page", SimFault::NotFound, kSeg, 2 * kSeg},
      {"503 page", SimFault::ServerError, 0, kSeg - 1},
  };
  for (const Case& c : cases) {
    SimFileOptions opt;
    opt.fault = c.fault;
    sim.AddFile("/f.exe", content, opt);
    Task(sim.HttpUrl("/f.exe"), c.start, c.end);
    RunOnce();
    EXPECT_EQ(task.TaskStatus, TaskFailed) << c.name;
    EXPECT_EQ(task.RequestTimes, 1) << c.name;
    EXPECT_EQ(task.DownloadedPos, c.start) << c.name;
    EXPECT_EQ(FirstDifference(ReadAll(local_), std::string(size, 'P')), -1) << c.name;
  }
  // A server without ranges is still fine for a request of the whole file.
  SimFileOptions opt;
  opt.fault = SimFault::IgnoreRanges;
  sim.AddFile("/small.exe", content, opt);
  Task(sim.HttpUrl("/small.exe"), 0, size);
  RunOnce();
  EXPECT_EQ(task.TaskStatus, TaskFinished);
  EXPECT_EQ(FirstDifference(ReadAll(local_), content), -1);
}

TEST_F(SegmentTest, AnAnswerLongerThanTheRangeIsCutAtTheSegmentsEnd) {
  const std::string content = Content(size);
  sim.Handle("GET", "/long.exe", [&](const SimRequest& rq) {
    long long a = 0, b = 0;
    RangeOf(rq, a, b);
    SimReply r;
    r.status = 206;
    r.headers = {{"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(size - 1) +
                                       "/" + std::to_string(size)}};
    r.body = content.substr(static_cast<size_t>(a));  // to the end of the file
    return r;
  });
  Task(sim.HttpUrl("/long.exe"), 0, kSeg - 1);
  RunOnce();
  EXPECT_EQ(task.DownloadedPos, kSeg - 1);
  // The cut ends the request, but the segment is complete: finished, no failed request.
  EXPECT_EQ(task.TaskStatus, TaskFinished);
  EXPECT_EQ(task.RequestTimes, 0);
  EXPECT_EQ(FirstDifference(ReadAll(local_), content.substr(0, kSeg) + std::string(kSeg, 'P')), -1);
  size_t gets = sim.CountTo("/long.exe");
  RunOnce();  // the next turn finishes it without a request
  EXPECT_EQ(task.TaskStatus, TaskFinished);
  EXPECT_EQ(sim.CountTo("/long.exe"), gets);
}

TEST_F(SegmentTest, AnAnswerOneByteShortOfTheSegmentIsNotTakenAsComplete) {
  const std::string content = Content(size);
  SimFileOptions opt;
  opt.fault = SimFault::ShortBody;  // a well-formed 206 without the segment's last byte
  opt.faultAfterBytes = kSeg - 1;
  opt.faultTimes = 1;
  sim.AddFile("/short.exe", content, opt);
  Task(sim.HttpUrl("/short.exe"), 0, kSeg - 1);
  RunOnce();
  EXPECT_EQ(task.TaskStatus, TaskFailed);
  EXPECT_EQ(task.DownloadedPos, kSeg - 2);
  RunOnce();
  EXPECT_EQ(task.TaskStatus, TaskFinished);
  EXPECT_EQ(task.DownloadedPos, kSeg - 1);
  long long a = 0, b = 0;
  ASSERT_TRUE(RangeOf(Gets("/short.exe").back(), a, b));
  EXPECT_EQ(a, kSeg - 2);
  EXPECT_EQ(FirstDifference(ReadAll(local_), content.substr(0, kSeg) + std::string(kSeg, 'P')), -1);
}

TEST_F(SegmentTest, AChangedRemoteSizeAbortsBeforeAnyByteAndCdnHeadersAreTraced) {
  const std::string content = Content(size);
  SimFileOptions wrong;
  wrong.fault = SimFault::WrongTotal;
  wrong.reportedTotal = 1000;
  sim.AddFile("/w.exe", content, wrong);
  Task(sim.HttpUrl("/w.exe"), kSeg, 2 * kSeg);
  RunOnce();
  EXPECT_EQ(task.TaskStatus, TaskFailed);
  EXPECT_EQ(task.DownloadedPos, kSeg);
  EXPECT_NE(Log().find(" HeaderCallback error1: " + std::to_string(size) + " != Content-Range: bytes"),
            std::string::npos);
  EXPECT_EQ(FirstDifference(ReadAll(local_), std::string(size, 'P')), -1);

  for (bool cacheFirst : {false, true}) {
    SimFileOptions cdn;
    cdn.cdnHeaders = true;
    cdn.cfRay = "7d2a1c9e3b4f5a6b-AMS";
    cdn.cacheStatus = "HIT";
    cdn.cacheStatusFirst = cacheFirst;
    sim.AddFile("/cdn.exe", content, cdn);
    Task(sim.HttpUrl("/cdn.exe"), kSeg, 2 * kSeg);
    RunOnce();
    EXPECT_EQ(task.TaskStatus, TaskFinished);
    EXPECT_EQ(task.CdnTrace, "AMS/HIT") << cacheFirst;
  }
  EXPECT_EQ(FirstDifference(ReadAll(local_).substr(kSeg), content.substr(kSeg)), -1);
}

}  // namespace
