// Streams through segments against the maker-services simulator: two workers meeting at
// a segment boundary, a slow link, a server that ignores ranges, and a segment whose
// requests keep failing; where free workers start; connections opened ahead.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/CDownloadTaskManager.h"
#include "download/CDownloadThread.h"
#include "download/CDownloader.h"
#include "download/SegmentBoard.h"
#include "log/DiagnosticLog.h"
#include "net/SocketReserve.h"
#include "platform/Owned.h"
#include "EngineFixture.h"
#include "MakerSim.h"
#include "TestUtil.h"

using download::CDownloader;
using download::CDownloadTask;
using download::CDownloadTaskManager;
using download::CDownloadThreadManager;
using download::CTask;
using download::EnumErrorCode;
using download::OwnedTasks;
using download::SegmentBoard;
using download::TaskFailed;
using download::TaskFinished;
using download::TaskRunning;
using download::TaskWaiting;

namespace {

using testutil::MakeTempDir;
using testutil::ReadAll;
using testutil::WriteAll;

using namespace enginetest;

// A 206 answer with the asked bytes of `content`.
SimReply Partial(const std::string& content, long long a, long long b) {
  const long long size = static_cast<long long>(content.size());
  b = std::min(b, size - 1);
  SimReply r;
  r.contentType = "application/octet-stream";
  r.status = 206;
  r.headers = {{"Content-Range", "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" +
                                     std::to_string(size)}};
  r.body = content.substr(static_cast<size_t>(a), static_cast<size_t>(b - a + 1));
  return r;
}

class StreamingTest : public EngineTest {
 protected:
  std::unique_ptr<CDownloader> Download(const std::string& url, int workers) {
    return EngineTest::Download(url, workers, "");
  }
};

TEST_F(StreamingTest, TwoWorkersMeetingAtABoundaryNeverWriteEachOthersBytes) {
  // Six segments and two workers on one board. The first worker streams from byte 0
  // through all six; once its request is out, the second takes segment 4. The first
  // answer carries garbage from segment 4 on and is sent only after the second worker
  // has asked for its segment, so the first stream meets it at the boundary.
  const std::string content = Content(6 * kSeg + 500);
  const long long meet = 3 * kSeg;
  std::atomic<bool> secondAsked{false};
  sim.Handle("GET", "/meet.exe", [&](const SimRequest& rq) {
    long long a = 0, b = 0;
    RangeOf(rq, a, b);
    if (a == meet) secondAsked = true;
    if (a == 0)
      for (int i = 0; i < 2000 && !secondAsked; ++i) sim.SleepUnlessStopped(5);
    SimReply r = Partial(content, a, b);
    if (a == 0 && static_cast<long long>(r.body.size()) > meet)
      std::fill(r.body.begin() + meet, r.body.end(), 'X');
    return r;
  });
  WriteAll(local, std::string(content.size(), 'P'));
  CDownloadTaskManager m(sim.HttpUrl("/meet.exe"), local, "");
  m.ContentLength = static_cast<int64_t>(content.size());
  for (int i = 1; i <= 6; ++i) {
    auto t = std::make_unique<CDownloadTask>();
    t->TaskId = i;
    t->StartPos = (i - 1) * kSeg;
    t->EndPos = i == 6 ? m.ContentLength : i * kSeg - 1;
    t->DownloadedPos = t->StartPos;
    t->ContentLength = m.ContentLength;
    t->RemotePath = sim.HttpUrl("/meet.exe");
    m.addTask(std::move(t));
  }
  SegmentBoard board;
  board.attach(m.allTasks());
  CDownloadThreadManager pool(local);
  pool.m_board = &board;
  ASSERT_EQ(pool.createThreads(2), 2);
  auto segment = [&](int id) {
    for (const std::unique_ptr<CTask>& t : m.allTasks())
      if (t->TaskId == id) return static_cast<CDownloadTask*>(t.get());
    return static_cast<CDownloadTask*>(nullptr);
  };
  ASSERT_TRUE(SegmentBoard::claimForRequest(segment(1), 0));
  ASSERT_EQ(pool.giveTaskToAThreadTodo(segment(1)), 1);
  ASSERT_TRUE(sim.WaitForRequests("/meet.exe", 1, 30000));
  ASSERT_TRUE(SegmentBoard::claimForRequest(segment(4), 0));
  ASSERT_EQ(pool.giveTaskToAThreadTodo(segment(4)), 1);
  ASSERT_TRUE(testutil::Eventually([&] {
    pool.recycleThreads();
    return pool.m_busyThreads.empty();
  }));

  // The first request asked past the boundary; not one byte of it landed beyond.
  long long firstEnd = -1;
  for (const auto& g : Gets("/meet.exe")) {
    long long a = 0, b = 0;
    if (RangeOf(g, a, b) && a == 0) firstEnd = b;
  }
  EXPECT_EQ(firstEnd, m.ContentLength);
  EXPECT_EQ(Gets("/meet.exe").size(), 2u);
  EXPECT_EQ(FirstDifference(ReadAll(local), content), -1);
  for (const std::unique_ptr<CTask>& t : m.allTasks()) {
    EXPECT_EQ(t->TaskStatus, TaskFinished) << t->TaskId;
    EXPECT_EQ(static_cast<CDownloadTask*>(t.get())->RequestTimes, 0) << t->TaskId;
  }
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, " Thread: 3 stream ends where segment 4 begins, another worker's"), 1);
  // Segments 2 and 3 were taken by the first stream, 5 and 6 by the second.
  for (int id : {2, 3, 5, 6})
    EXPECT_EQ(CountOf(log, " Request Range: (" + std::to_string(id) + ", 4194"), 1) << id;
  pool.stopThreads();
  pool.resetPool();
}

TEST_F(StreamingTest, ASlowLinkCompletesAFortyMegabyteFileWithoutACutRequest) {
  // 60 KB/s per connection: a segment takes over a minute, and a stream through two of
  // them more than two. Only a stall ends a request, so none of these is cut.
  const std::string content = Content(10 * kSeg);
  SimFileOptions slow;
  slow.bytesPerSecond = 60 * 1024;
  sim.AddFile("/slow.exe", content, slow);
  auto d = Download(sim.HttpUrl("/slow.exe"), 6);
  EXPECT_EQ(FirstDifference(ReadAll(local), content), -1);
  EXPECT_EQ(d->downloadInfo().requestTimes, 0);
  EXPECT_EQ(d->downloadInfo().percent, 100);
  EXPECT_EQ(Log().find(" Curl Time out"), std::string::npos);
}

TEST_F(StreamingTest, AServerThatIgnoresRangesDeliversTheFileInOneStream) {
  const std::string content = Content(5 * kSeg + 999);
  const int64_t size = static_cast<int64_t>(content.size());
  SimFileOptions opt;
  opt.fault = SimFault::IgnoreRanges;
  struct Case {
    const char* name;
    bool resumed;  // segments 1 and 2 finished, 3 begun, before this run
  } cases[] = {{"fresh", false}, {"resumed", true}};
  for (const Case& c : cases) {
    sim.AddFile("/whole.exe", content, opt);
    sim.ClearRequests();
    std::remove(local.c_str());
    std::remove((local + ".xml").c_str());
    std::string expected = content;
    if (c.resumed) {
      CDownloadTaskManager m(sim.HttpUrl("/whole.exe"), local, local + ".xml");
      ASSERT_EQ(m.generateDownloadTask(false, ""), EnumErrorCode::Success);
      int id = 0;
      for (const std::unique_ptr<CTask>& base : m.allTasks()) {
        auto* t = static_cast<CDownloadTask*>(base.get());
        if (++id <= 2) {
          t->DownloadedPos = t->EndPos;
          t->TaskStatus = TaskFinished;
        } else if (id == 3) {
          t->DownloadedPos = t->StartPos + 5000;
          t->TaskStatus = TaskFailed;
        }
      }
      m.saveDownloadTask();
      // What the file already holds differs from the server's bytes: the stream passes
      // over it without writing.
      expected.replace(0, 2 * kSeg, std::string(2 * kSeg, 'F'));
      expected.replace(2 * kSeg, 5000, std::string(5000, 'G'));
      WriteAll(local, expected.substr(0, 2 * kSeg + 5000) + std::string(size - 2 * kSeg - 5000, 'P'));
    }
    diaglog::Configure(logPath = dir + "/" + c.name + ".log", false);
    auto d = Download(sim.HttpUrl("/whole.exe"), 4);
    EXPECT_EQ(FirstDifference(ReadAll(local), expected), -1) << c.name;
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, " answer 200 carries the whole file: one stream from byte 0"), 1) << c.name;
    // The workers started before the server showed itself ask once each at most, and
    // their refusals are no failures.
    EXPECT_LE(Gets("/whole.exe").size(), 4u) << c.name;
    EXPECT_EQ(d->downloadInfo().requestTimes, 0) << c.name;
    for (const std::unique_ptr<CTask>& t : d->taskManager().allTasks()) EXPECT_EQ(t->TaskStatus, TaskFinished) << c.name;
  }
}

TEST_F(StreamingTest, AFailingSegmentWaitsLongerBeforeEachRetryAndItsLinesAreSummarised) {
  const std::string content = Content(1 << 20);
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  sim.Handle("", "/flaky.exe", [&](const SimRequest& rq) {
    SimReply r;
    if (rq.method != "GET") {
      r.body = content;  // the size probe
      return r;
    }
    size_t n = 0;
    {
      std::lock_guard<std::mutex> lock(m);
      arrivals.push_back(std::chrono::steady_clock::now());
      n = arrivals.size();
    }
    if (n <= 5) {
      r.status = 503;
      r.body = "busy";
      return r;
    }
    long long a = 0, b = 0;
    RangeOf(rq, a, b);
    return Partial(content, a, b);
  });
  auto d = Download(sim.HttpUrl("/flaky.exe"), 1);
  EXPECT_EQ(FirstDifference(ReadAll(local), content), -1);
  EXPECT_EQ(d->downloadInfo().requestTimes, 5);
  ASSERT_EQ(arrivals.size(), 6u);
  // Each retry waits at least twice as long as the one before, from 100 ms.
  for (size_t i = 1; i < arrivals.size(); ++i) {
    // Compared at the clock's own resolution: a gap cut to whole milliseconds could read
    // 99 for a pause of 99.9.
    const auto gap = arrivals[i] - arrivals[i - 1];
    EXPECT_GE(gap, std::chrono::milliseconds(100 << (i - 1)))
        << i << ": " << std::chrono::duration<double, std::milli>(gap).count() << " ms";
  }
  // The failure and the request line are written once, then counted.
  const std::string log = Log();
  const std::string refused = " Thread: 1 answer 503 does not carry the range 0-1048576, nothing written";
  EXPECT_EQ(CountOf(log, refused + "\n"), 1);
  EXPECT_EQ(CountOf(log, refused + " (repeated 4 times)"), 1);
  EXPECT_EQ(CountOf(log, " Request Range: (1, 1048576) 0-1048576\n"), 1);
  EXPECT_EQ(CountOf(log, " Request Range: (1, 1048576) 0-1048576 (repeated 5 times)"), 1);
}

// Where the board starts a free worker, on segments of 4 MiB whose statuses and positions
// are set by hand: the first workers of a download get equal shares, and a stream's last
// free segment goes to a free worker only when that ends the download sooner.
TEST(SegmentBoardStarts, FreeWorkersGetEqualSharesAndATailIsTakenOnlyWhenItPays) {
  OwnedTasks segments;
  std::vector<CDownloadTask*> segment;  // by index
  for (int i = 1; i <= 8; ++i) {
    auto t = std::make_unique<CDownloadTask>();
    t->TaskId = i;
    t->StartPos = (i - 1) * kSeg;
    t->EndPos = i * kSeg - 1;
    t->DownloadedPos = t->StartPos;
    t->ContentLength = 8 * kSeg;
    segment.push_back(t.get());
    segments.push_back(std::move(t));
  }
  SegmentBoard board;
  board.attach(segments);
  int waitMs = 0;
  std::vector<int> starts;
  for (int i = 0; i < 4; ++i) {
    CDownloadTask* t = board.chooseStart(0, false, waitMs);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(SegmentBoard::claimForRequest(t, 0));
    starts.push_back(t->TaskId);
  }
  EXPECT_EQ(starts, (std::vector<int>{1, 5, 3, 7}));  // two segments each

  // Segment 2 held by a stream heading into segment 3, the last free one.
  struct Case {
    const char* name;
    int64_t streamLeft;  // bytes the stream still has in segment 2
    int64_t splitCost;   // bytes a new request costs before its first byte
    int expected;        // segment started, 0 for none
  } cases[] = {
      {"far from it", kSeg * 3 / 4, 0, 3},
      {"far from it, a request costs little", kSeg * 3 / 4, kSeg / 8, 3},
      {"about to reach it", kSeg / 8, 0, 0},
      {"far from it, but the cost of a request not known yet", kSeg * 3 / 4, -1, 0},
      {"a new request costs more than the stream needs", kSeg * 3 / 4, 2 * kSeg, 0},
  };
  for (const Case& c : cases) {
    for (CDownloadTask* t : segment) {
      t->TaskStatus = TaskFinished;
      t->DownloadedPos = t->EndPos;
    }
    segment[1]->TaskStatus = TaskRunning;
    segment[1]->DownloadedPos = segment[1]->EndPos + 1 - c.streamLeft;
    segment[2]->TaskStatus = TaskWaiting;
    segment[2]->DownloadedPos = segment[2]->StartPos;
    CDownloadTask* t = board.chooseStart(0, true, waitMs, c.splitCost);
    EXPECT_EQ(t ? t->TaskId.load() : 0, c.expected) << c.name;
  }
  board.detach();
}

// The connections a download opens while it probes the size: each goes to a request for
// exactly the address it was opened to, once, and what is not taken is closed.
TEST(SocketReserveTest, AConnectionOpenedAheadGoesOnlyToItsOwnAddressOnce) {
  platform::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener.get(), 8), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/f.exe";

  net::SocketReserve reserve;
  reserve.open(url, 2);
  std::vector<platform::UniqueFd> served;
  for (int i = 0; i < 2; ++i) served.emplace_back(accept(listener.get(), nullptr, nullptr));
  sockaddr_in other = addr;
  other.sin_port = htons(static_cast<uint16_t>(ntohs(addr.sin_port) + 1));
  EXPECT_EQ(reserve.take(reinterpret_cast<sockaddr*>(&other), sizeof other), CURL_SOCKET_BAD);
  curl_socket_t fd = CURL_SOCKET_BAD;
  ASSERT_TRUE(testutil::Eventually([&] {
    if (fd == CURL_SOCKET_BAD) fd = reserve.take(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd != CURL_SOCKET_BAD;
  }));
  EXPECT_TRUE(reserve.handedOut(fd));
  EXPECT_FALSE(reserve.handedOut(fd));  // asked once, by the request that took it
  platform::UniqueFd taken(fd);
  // The one left is closed: its server side reads the end of the stream.
  reserve.clear();
  EXPECT_EQ(reserve.take(reinterpret_cast<sockaddr*>(&addr), sizeof addr), CURL_SOCKET_BAD);
  char byte = 0;
  int ends = 0;
  for (auto& s : served) {
    pollfd p{s.get(), POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && recv(s.get(), &byte, 1, 0) == 0) ++ends;
  }
  EXPECT_EQ(ends, 1);

  // One the server closed before a request took it is not handed out. (The close takes
  // a moment to arrive on a busy machine: a try whose socket did not see it yet is
  // repeated.)
  bool refused = false;
  for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
    reserve.open(url, 1);
    platform::UniqueFd(accept(listener.get(), nullptr, nullptr)).reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::UniqueFd got(reserve.take(reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    refused = !got;
  }
  EXPECT_TRUE(refused);
}

}  // namespace
