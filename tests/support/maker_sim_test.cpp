// The maker-services simulator, seen through libcurl the way the program sees it.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MakerSim.h"
#include "TestUtil.h"
#include "http/CurlHandles.h"

namespace {

// The outcome of one libcurl transfer as Fetch fills it; status is the response code libcurl
// reports, 0 when no response arrived, and redirects counts only the hops libcurl followed.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;  // every response of a redirect chain, as received
  std::string body;
  std::string effectiveUrl;
  long redirects = 0;
};

// A default-constructed FetchOptions sets none of the optional libcurl options, giving a plain GET
// with no time limit and libcurl's default CA bundle.
struct FetchOptions {
  // Passed as CURLOPT_RANGE, so "0-99" or "500-" becomes a bytes range request; empty sends no
  // range.
  std::string range;
  bool head = false;
  bool follow = false;
  std::string post;  // non-empty: POST this form body
  std::string caFile;
  long timeoutMs = 0;
};

// Serves as both the body and the header callback: it appends size*count bytes to the string given
// as user data and returns that count, since any other return value makes libcurl abort the
// transfer with a write error.
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Runs one blocking transfer on a fresh easy handle and never throws; failures show in f.code, and
// the response code and effective URL are still read so a test can inspect a partial answer.
Fetched Fetch(const std::string& url, const FetchOptions& o = {}) {
  Fetched f;
  http::CurlEasy easy(curl_easy_init());
  CURL* c = easy.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals, which matters because several tests call Fetch from extra
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
  // Header lines of every response, status lines included, are appended in order, so with follow
  // set a redirect chain leaves all hops' headers back to back.
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, Append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &f.headers);
  if (!o.range.empty()) curl_easy_setopt(c, CURLOPT_RANGE, o.range.c_str());
  if (o.head) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (o.follow) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // Five hops bound the chase, so a redirect loop ends with CURLE_TOO_MANY_REDIRECTS instead of
    // running on.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  }
  // Setting POSTFIELDS makes the request a POST with this body and libcurl's default form content
  // type; o outlives the transfer, so the pointer stays valid.
  if (!o.post.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.post.c_str());
  if (!o.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o.caFile.c_str());
  // Zero leaves the transfer without a time limit.
  if (o.timeoutMs) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeoutMs);
  f.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &f.redirects);
  char* eff = nullptr;
  // eff points into the handle's memory, so it is copied into the result before easy is destroyed.
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
  if (eff) f.effectiveUrl = eff;
  return f;
}

// Value of the last occurrence of a header in the collected text; "" when absent.
std::string HeaderValue(const std::string& headers, const std::string& name) {
  // Matching is case-sensitive and needs exactly one space after the colon.
  std::string key = name + ": ";
  std::string value;
  size_t at = 0;
  while ((at = headers.find(key, at)) != std::string::npos) {
    // end is where the matching header line's CRLF starts; each later match overwrites value, so
    // after a redirect chain the final hop's header wins, e.g. Location from "Location:
    // /go/hop1\r\n" gives "/go/hop1".
    size_t end = headers.find("\r\n", at);
    value = headers.substr(at + key.size(), end - at - key.size());
    at = end;
  }
  return value;
}

// Deterministic letter data: i*7 alone repeats every 26 bytes, and the i/251 term shifts that
// cycle every 251 bytes, so a chunk from the wrong offset rarely matches; i=0 gives 'a', i=1 'h',
// i=251 gives (1757+1)%26=16, 'q'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// A fresh simulator is started before each test, and ASSERT_TRUE in SetUp ends the test at once if
// Start fails.
class MakerSimTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.Start()); }
  MakerSim sim;
};

TEST_F(MakerSimTest, ServesByteRangesLikeARealServer) {
  const std::string data = Pattern(1000);
  sim.AddFile("/f.bin", data);
  struct Case {
    std::string range;
    long status;
    std::string contentRange;
    std::string body;
  } cases[] = {
      {"", 200, "", data},
      {"0-99", 206, "bytes 0-99/1000", data.substr(0, 100)},
      {"900-1000", 206, "bytes 900-999/1000", data.substr(900)},  // end past the file: cut
      {"500-", 206, "bytes 500-999/1000", data.substr(500)},
      {"999-999", 206, "bytes 999-999/1000", data.substr(999)},
      {"1000-1100", 416, "bytes */1000", ""},
  };
  // Each case is its own transfer, and the range string labels any failing expectation.
  for (const auto& c : cases) {
    FetchOptions o;
    o.range = c.range;
    Fetched f = Fetch(sim.HttpUrl("/f.bin"), o);
    EXPECT_EQ(f.code, CURLE_OK) << c.range;
    EXPECT_EQ(f.status, c.status) << c.range;
    EXPECT_EQ(HeaderValue(f.headers, "Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(f.body, c.body) << c.range;
  }
  FetchOptions head;
  head.head = true;
  // With NOBODY no body is read, yet Content-Length still reports the full 1000 bytes.
  Fetched h = Fetch(sim.HttpUrl("/f.bin"), head);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(HeaderValue(h.headers, "Content-Length"), "1000");
  EXPECT_EQ(HeaderValue(h.headers, "Accept-Ranges"), "bytes");
  EXPECT_EQ(Fetch(sim.HttpUrl("/missing")).status, 404);
}

TEST_F(MakerSimTest, StreamsALargeDiskFile) {
  std::string dir = testutil::MakeTempDir();
  std::string path = dir + "/big.bin";
  // 3*1024*1024+17 = 3145745 bytes; the range below is exactly the third MiB, 2097152 to 3145727,
  // 1048576 bytes ending 17 bytes before the end.
  const std::string data = Pattern(3 * 1024 * 1024 + 17);
  testutil::WriteAll(path, data);
  ASSERT_TRUE(sim.AddDiskFile("/big.bin", path));
  // Registering a disk path that does not exist is refused.
  EXPECT_FALSE(sim.AddDiskFile("/none.bin", dir + "/none"));
  Fetched whole = Fetch(sim.HttpUrl("/big.bin"));
  EXPECT_EQ(whole.code, CURLE_OK);
  // EXPECT_TRUE on == keeps a failure from printing megabytes of both strings.
  EXPECT_TRUE(whole.body == data);
  FetchOptions o;
  o.range = "2097152-3145727";
  Fetched part = Fetch(sim.HttpUrl("/big.bin"), o);
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == data.substr(2097152, 1048576));
}

// For each host name, HTTPS with the test CA and plain HTTP must both serve the same file.
TEST_F(MakerSimTest, TlsWithTheTestCaOnEveryName) {
  sim.AddFile("/f.txt", "hello");
  FetchOptions o;
  o.caFile = sim.CaFile();
  for (const char* host : {"127.0.0.1", "localhost", "dl.vexlor.localhost", "update.vexlor.localhost"}) {
    Fetched f = Fetch(sim.HttpsUrl("/f.txt", host), o);
    EXPECT_EQ(f.code, CURLE_OK) << host;
    EXPECT_EQ(f.body, "hello") << host;
    Fetched plain = Fetch(sim.HttpUrl("/f.txt", host));
    EXPECT_EQ(plain.body, "hello") << host;
  }
  // Without the CA the certificate is not trusted; a name outside the certificate fails.
  EXPECT_EQ(Fetch(sim.HttpsUrl("/f.txt")).code, CURLE_PEER_FAILED_VERIFICATION);
  // Even with the test CA, a host name the certificate does not cover fails verification.
  EXPECT_EQ(Fetch(sim.HttpsUrl("/f.txt", "other.localhost"), o).code, CURLE_PEER_FAILED_VERIFICATION);
  auto records = sim.RequestsTo("/f.txt");
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records[0].tls);
  EXPECT_EQ(records[0].Header("host"), "127.0.0.1:" + std::to_string(sim.HttpsPort()));
}

// The second pass re-adds /cdn.bin with other options, so AddFile must replace the earlier entry,
// or the order check would fail when cacheFirst is true.
TEST_F(MakerSimTest, CdnHeadersInEitherOrder) {
  for (bool cacheFirst : {false, true}) {
    SimFileOptions opt;
    opt.cdnHeaders = true;
    opt.cacheStatusFirst = cacheFirst;
    sim.AddFile("/cdn.bin", "abc", opt);
    FetchOptions o;
    o.range = "0-1";
    Fetched f = Fetch(sim.HttpUrl("/cdn.bin", "cdn.vexlor.localhost"), o);
    EXPECT_EQ(f.body, "ab");
    size_t ray = f.headers.find("CF-RAY: 7d2a1c9e3b4f5a6b-AMS\r\n");
    size_t cache = f.headers.find("CF-Cache-Status: HIT\r\n");
    ASSERT_NE(ray, std::string::npos);
    ASSERT_NE(cache, std::string::npos);
    // The header found first in the collected text is the one sent first, so cache < ray holds
    // exactly when cacheFirst is set.
    EXPECT_EQ(cache < ray, cacheFirst);
    EXPECT_EQ(HeaderValue(f.headers, "X-Cache"), "HIT");
  }
}

TEST_F(MakerSimTest, RedirectChainsAndLoops) {
  sim.AddFile("/final.bin", "payload");
  // A chain of two hops: the first answer points at "/go/hop1", and following reaches /final.bin
  // after 2 redirects.
  sim.AddRedirectChain("/go", "/final.bin", 2);
  sim.AddRedirect("/abs", sim.HttpUrl("/final.bin", "dl.vexlor.localhost"), 301);
  sim.AddRedirectLoop("/loop");
  FetchOptions follow;
  follow.follow = true;

  Fetched chain = Fetch(sim.HttpUrl("/go"), follow);
  EXPECT_EQ(chain.code, CURLE_OK);
  EXPECT_EQ(chain.body, "payload");
  EXPECT_EQ(chain.redirects, 2);
  // Without follow, the first 302 itself is the result.
  Fetched single = Fetch(sim.HttpUrl("/go"));
  EXPECT_EQ(single.status, 302);
  EXPECT_EQ(HeaderValue(single.headers, "Location"), "/go/hop1");

  Fetched abs = Fetch(sim.HttpUrl("/abs"), follow);
  EXPECT_EQ(abs.body, "payload");
  // The absolute Location moves to another host name, which the effective URL shows.
  EXPECT_EQ(abs.effectiveUrl, sim.HttpUrl("/final.bin", "dl.vexlor.localhost"));

  EXPECT_EQ(Fetch(sim.HttpUrl("/loop"), follow).code, CURLE_TOO_MANY_REDIRECTS);
}

TEST_F(MakerSimTest, FaultsOfAHostedFile) {
  const std::string data = Pattern(1000);
  struct Case {
    const char* name;
    SimFileOptions opt;
    std::string range;
    CURLcode code;
    long status;
    std::string contentRange;
    size_t bodySize;
  };
  // after defaults to -1, the value used for faults that do not depend on a byte count.
  auto with = [](SimFault fault, long long after = -1) {
    SimFileOptions o;
    o.fault = fault;
    o.faultAfterBytes = after;
    return o;
  };
  SimFileOptions wrongTotal = with(SimFault::WrongTotal);
  wrongTotal.reportedTotal = 2000;
  SimFileOptions teapot = with(SimFault::ServerError);
  teapot.errorStatus = 502;
  // For example, the short case asks for 200-999, but the body is cut to 100 bytes and
  // Content-Range matches that cut, so libcurl sees a complete answer; the reset case promises
  // 1000 bytes and closes after 300, giving CURLE_PARTIAL_FILE.
  std::vector<Case> cases = {
      {"reset", with(SimFault::Reset, 300), "0-999", CURLE_PARTIAL_FILE, 206, "bytes 0-999/1000", 300},
      {"short", with(SimFault::ShortBody, 100), "200-999", CURLE_OK, 206, "bytes 200-299/1000", 100},
      {"total", wrongTotal, "0-9", CURLE_OK, 206, "bytes 0-9/2000", 10},
      {"ignore", with(SimFault::IgnoreRanges), "10-19", CURLE_OK, 200, "", 1000},
      {"404", with(SimFault::NotFound), "", CURLE_OK, 404, "", 9},
      {"5xx", teapot, "0-9", CURLE_OK, 502, "", 12},
  };
  // Every case re-adds /x.bin, replacing the previous case's options.
  for (const auto& c : cases) {
    sim.AddFile("/x.bin", data, c.opt);
    FetchOptions o;
    o.range = c.range;
    Fetched f = Fetch(sim.HttpUrl("/x.bin"), o);
    EXPECT_EQ(f.code, c.code) << c.name;
    EXPECT_EQ(f.status, c.status) << c.name;
    EXPECT_EQ(HeaderValue(f.headers, "Content-Range"), c.contentRange) << c.name;
    EXPECT_EQ(f.body.size(), c.bodySize) << c.name;
    if (c.status / 100 == 2) {
      // stoul reads the range's leading digits and stops at '-', so "200-999" gives 200; a 200
      // answer is the whole file from 0.
      size_t from = c.status == 206 ? std::stoul(c.range) : 0;
      EXPECT_EQ(f.body, data.substr(from, f.body.size())) << c.name;
    }
  }
}

// faultTimes 2 fails the first two requests with 503 and serves the third normally.
TEST_F(MakerSimTest, FaultLimitedToTimesAndToOneSegment) {
  const std::string data = Pattern(100);
  SimFileOptions opt;
  opt.fault = SimFault::ServerError;
  opt.faultTimes = 2;
  sim.AddFile("/twice.bin", data, opt);
  EXPECT_EQ(Fetch(sim.HttpUrl("/twice.bin")).status, 503);
  EXPECT_EQ(Fetch(sim.HttpUrl("/twice.bin")).status, 503);
  EXPECT_EQ(Fetch(sim.HttpUrl("/twice.bin")).status, 200);

  SimFileOptions seg;
  seg.fault = SimFault::Reset;
  seg.faultAfterBytes = 0;
  // The reset applies only to the request whose range starts at byte 50, so "0-49" completes and
  // "50-99" breaks before any byte.
  seg.faultRangeFrom = 50;
  sim.AddFile("/seg.bin", data, seg);
  FetchOptions first, second;
  first.range = "0-49";
  second.range = "50-99";
  EXPECT_EQ(Fetch(sim.HttpUrl("/seg.bin"), first).code, CURLE_OK);
  EXPECT_EQ(Fetch(sim.HttpUrl("/seg.bin"), second).code, CURLE_PARTIAL_FILE);
}

TEST_F(MakerSimTest, FileThatChangesSize) {
  SimFileOptions opt;
  opt.changeSizeTo = 1500;
  // The size change happens after the first request: HEAD still sees 1000, the range request sees
  // 1500, and the 10 bytes past the old end come back as 'Z'.
  opt.changeSizeAfter = 1;
  sim.AddFile("/grow.bin", Pattern(1000), opt);
  FetchOptions head;
  head.head = true;
  EXPECT_EQ(HeaderValue(Fetch(sim.HttpUrl("/grow.bin"), head).headers, "Content-Length"), "1000");
  FetchOptions o;
  o.range = "990-1009";
  Fetched f = Fetch(sim.HttpUrl("/grow.bin"), o);
  EXPECT_EQ(HeaderValue(f.headers, "Content-Range"), "bytes 990-1009/1500");
  EXPECT_EQ(f.body, Pattern(1000).substr(990) + std::string(10, 'Z'));
}

// Without a time limit the stalled fetch would block forever; waiting for StallsBegun first makes
// sure Stop cuts an answer already in progress rather than a connection not yet made.
TEST_F(MakerSimTest, StalledAnswerEndsWhenTheSimulatorStops) {
  SimFileOptions opt;
  opt.fault = SimFault::Stall;
  opt.faultAfterBytes = 10;
  sim.AddFile("/stall.bin", Pattern(1000), opt);
  Fetched f;
  std::thread t([&] { f = Fetch(sim.HttpUrl("/stall.bin")); });
  ASSERT_TRUE(testutil::Eventually([&] { return sim.StallsBegun() == 1; }));
  sim.Stop();
  // join also orders the thread's write to f before the checks read it.
  t.join();
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(f.body.size(), 10u);
}

TEST_F(MakerSimTest, StallWithALimitEndsByItself) {
  SimFileOptions opt;
  opt.fault = SimFault::Stall;
  opt.faultAfterBytes = 0;
  // The 300 ms stall ends on its own and closes the connection with none of the 100 bytes sent.
  opt.stallMs = 300;
  sim.AddFile("/stall.bin", Pattern(100), opt);
  Fetched f = Fetch(sim.HttpUrl("/stall.bin"));
  EXPECT_EQ(f.code, CURLE_PARTIAL_FILE);
  EXPECT_TRUE(f.body.empty());
}

TEST_F(MakerSimTest, RateLimitStillDeliversEverything) {
  SimFileOptions opt;
  // At 20000 bytes per second the 5000 bytes take about a quarter second, and every one must
  // arrive.
  opt.bytesPerSecond = 20000;
  sim.AddFile("/slow.bin", Pattern(5000), opt);
  Fetched f = Fetch(sim.HttpUrl("/slow.bin"));
  EXPECT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.body, Pattern(5000));
}

TEST_F(MakerSimTest, AnswersHandlersAndRecords) {
  sim.SetDownloadInfo("<info/>");
  // A fixed reply that answers only POST to this path, as the later GET returning 404 shows.
  sim.SetAnswer("POST", "/api/exception/send", SimReply{200, "{\"code\":0}", "application/json", {}});
  std::atomic<int> calls{0};
  // The handler takes any method under /collect/; calls is atomic because the handler may run on a
  // simulator thread.
  sim.Handle("*", "/collect/*", [&](const SimRequest& r) {
    ++calls;
    return SimReply{204, "", "text/plain", {{"X-Seen", r.path}}};
  });

  Fetched info = Fetch(sim.HttpUrl("/queryDownloader?softid=12&lang=en%20us"));
  EXPECT_EQ(info.body, "<info/>");
  FetchOptions post;
  post.post = "title=Bad%20sig&body=a+b";
  Fetched sent = Fetch(sim.HttpUrl("/api/exception/send"), post);
  EXPECT_EQ(sent.body, "{\"code\":0}");
  Fetched collected = Fetch(sim.HttpUrl("/collect/g/x"));
  EXPECT_EQ(collected.status, 204);
  EXPECT_EQ(HeaderValue(collected.headers, "X-Seen"), "/collect/g/x");
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(Fetch(sim.HttpUrl("/api/exception/send")).status, 404);  // GET: not that route

  // Four requests are recorded in order: the info query, the POST, the /collect call and the GET
  // that got 404.
  auto all = sim.Requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].path, "/queryDownloader");
  // query keeps the raw encoding, while Param, like FormField below, decodes %20 and '+' to
  // spaces.
  EXPECT_EQ(all[0].query, "softid=12&lang=en%20us");
  EXPECT_EQ(all[0].Param("lang"), "en us");
  EXPECT_EQ(all[1].method, "POST");
  EXPECT_EQ(all[1].body, "title=Bad%20sig&body=a+b");
  EXPECT_EQ(all[1].FormField("title"), "Bad sig");
  EXPECT_EQ(all[1].FormField("body"), "a b");
  EXPECT_EQ(all[1].Header("content-type"), "application/x-www-form-urlencoded");
  // Both the POST and the GET to that path count.
  EXPECT_EQ(sim.CountTo("/api/exception/send"), 2u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].sequence, static_cast<long long>(i + 1));
  sim.ClearRequests();
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(MakerSimTest, ParallelRangesOverTlsAreServedAndRecorded) {
  std::string path = testutil::MakeTempDir() + "/par.bin";
  const std::string data = Pattern(8 * 65536 + 123);
  testutil::WriteAll(path, data);
  ASSERT_TRUE(sim.AddDiskFile("/par.bin", path));
  const int kParts = 8;
  // part = 524411/8 + 1 = 65552; the inclusive end (i+1)*part asks one byte more than part,
  // overlapping the next range's first byte.
  const size_t part = data.size() / kParts + 1;
  std::vector<std::string> got(kParts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kParts; ++i) {
    threads.emplace_back([&, i] {
      FetchOptions o;
      o.caFile = sim.CaFile();
      // The last range ends one past the file, as the download engine asks.
      o.range = std::to_string(i * part) + "-" + std::to_string((i + 1) * part);
      // substr(0, part) drops that extra byte; the last range, 458864-524416, is cut by the server
      // to the 65547 bytes left, so the joined parts rebuild the file exactly.
      got[i] = Fetch(sim.HttpsUrl("/par.bin", "dl.vexlor.localhost"), o).body.substr(0, part);
    });
  }
  // Each thread writes only its own element of got, so no lock is needed before the join.
  for (auto& t : threads) t.join();
  std::string joined;
  for (const auto& g : got) joined += g;
  EXPECT_TRUE(joined == data);
  EXPECT_EQ(sim.CountTo("/par.bin"), static_cast<size_t>(kParts));
}

// Runs the simulator as its own process, finds its ports through the files it writes, checks a TLS
// range, the CDN header, the info answer and the service address, then requires a clean exit on
// SIGTERM.
TEST(MakerSimProgram, ServesFilesUntilTerminated) {
  std::string dir = testutil::MakeTempDir();
  testutil::WriteAll(dir + "/setup.exe", "MZ installer bytes");
  testutil::WriteAll(dir + "/info.xml", "<info/>");
  std::string program = std::string(VX_BINARY_DIR) + "/maker_sim";
  std::vector<std::string> args = {program, "--quiet", "--http-port-file", dir + "/http.port",
                                   "--https-port-file", dir + "/https.port", "--ca-out", dir + "/ca.pem",
                                   "--serve", "/files/setup.exe=" + dir + "/setup.exe",
                                   "--download-info", dir + "/info.xml", "--cdn"};
  std::vector<char*> argv;
  // &a[0] gives the writable char* that posix_spawn's argv needs; args outlives the call.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  std::string https;
  // Polls every 10 ms for up to 1000 tries, about ten seconds, until the HTTPS port file has
  // content.
  for (int i = 0; i < 1000 && https.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    https = testutil::ReadAll(dir + "/https.port");
  }
  ASSERT_FALSE(https.empty());
  std::string http = testutil::ReadAll(dir + "/http.port");
  FetchOptions o;
  o.caFile = dir + "/ca.pem";
  o.range = "0-1";
  // stoi skips leading white space and stops at the first non-digit, so a trailing newline in the
  // port file is harmless.
  Fetched f = Fetch("https://dl.vexlor.localhost:" + std::to_string(std::stoi(https)) + "/files/setup.exe", o);
  EXPECT_EQ(f.code, CURLE_OK);
  EXPECT_EQ(f.body, "MZ");
  EXPECT_EQ(HeaderValue(f.headers, "CF-Cache-Status"), "HIT");
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(std::stoi(http)) + "/queryDownloader?x=1").body, "<info/>");
  // The service-address file names the log service on the program's own port.
  EXPECT_EQ(Fetch("http://127.0.0.1:" + std::to_string(std::stoi(http)) + kSimServiceAddressPath).body,
            "http://127.0.0.1:" + std::to_string(std::stoi(http)));
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The 1500 ms limit turns the silent port's wait into CURLE_OPERATION_TIMEDOUT instead of a hang.
TEST(FailingPorts, RefusedAndSilent) {
  FetchOptions o;
  o.timeoutMs = 1500;
  Fetched refused = Fetch("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", o);
  EXPECT_EQ(refused.code, CURLE_COULDNT_CONNECT);
  SilentPort silent;
  ASSERT_GT(silent.Port(), 0);
  Fetched timedOut = Fetch("http://127.0.0.1:" + std::to_string(silent.Port()) + "/", o);
  EXPECT_EQ(timedOut.code, CURLE_OPERATION_TIMEDOUT);
}

// Run by the test below as a process of its own: makes a folder, names it, ends.
TEST(TempFoldersChild, MakesOneAndEnds) {
  // Without the variable this test does nothing, so a normal run of the whole binary skips it.
  const char* out = std::getenv("VX_TEMP_FOLDER_OUT");
  if (!out) GTEST_SKIP() << "started by TempFolders.AProgramRemovesTheFoldersItMadeWhenItEnds";
  testutil::WriteAll(out, testutil::MakeTempDir("child"));
}

TEST(TempFolders, AProgramRemovesTheFoldersItMadeWhenItEnds) {
  const std::string mine = testutil::MakeTempDir("parent");
  const std::string out = mine + "/child-folder";
  {
    // The variable is set only for this scope, and std::system's shell passes it on to the child
    // run.
    testutil::ScopedEnv named("VX_TEMP_FOLDER_OUT", out.c_str());
    // The child is this same test binary, limited by the filter to the child test.
    const std::string command = "/proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=TempFoldersChild.MakesOneAndEnds > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  const std::string made = testutil::ReadAll(out);
  ASSERT_FALSE(made.empty());
  // The folder the child made must be gone once the child has ended.
  EXPECT_NE(access(made.c_str(), F_OK), 0) << made << " outlived the program that made it";

  // A forked child that ends leaves the folders of the process it was forked from.
  const pid_t child = fork();
  // std::exit in the forked child runs its exit handlers, yet the parent's folder must still exist
  // afterwards.
  if (child == 0) std::exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(access(mine.c_str(), F_OK), 0);
}

}  // namespace
