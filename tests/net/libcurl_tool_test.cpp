// CLibcurlTool's plain GET, header probe, POST and error lines, against the simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/CLibcurlTool.h"
#include "net/HeaderLine.h"
#include "package/DeploymentSettings.h"
#include "log/DiagnosticLog.h"
#include "MakerSim.h"
#include "NginxFixture.h"
#include "RawServer.h"
#include "TestUtil.h"
#include "package/SkinPackage.h"

namespace {

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LibcurlToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }

  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    logPath = testutil::MakeTempDir() + "/diag.log";
    diaglog::Configure(logPath, false);
    tool.m_pCurl.reset(curl_easy_init());
    ASSERT_NE(tool.m_pCurl, nullptr);
  }
  void TearDown() override {
    tool.m_pCurl.reset();
    // Back to the built package's settings (no extra CA).
    package::SkinPackage::Process().Open(testutil::SkinZipBytes());
    package::deployment::Reload();
  }

  std::string Log() {
    el::Loggers::flushAll();
    return testutil::ReadAll(logPath);
  }

  MakerSim sim;
  net::CLibcurlTool tool;
  std::string logPath;
};

TEST(HeaderLine, RetryAfterIsDelaySecondsOrAnHttpDate) {
  // 1994-11-06 08:49:37 UTC, the example date of HTTP/1.1.
  const long long now = 784111777;
  const struct {
    const char* value;
    long long ms;
  } cases[] = {
      {"120", 120000},
      {"0", 0},
      {"Sun, 06 Nov 1994 08:49:42 GMT", 5000},   // five seconds ahead
      {"Sunday, 06-Nov-94 08:49:40 GMT", 3000},  // the older form
      {"Sun, 06 Nov 1994 08:40:00 GMT", 0},      // already past
      {"99999999999999999999", 86400000},        // no overflow: a day is the most
      {"", -1},
      {"-5", -1},
      {"soon", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(net::RetryAfterMs(c.value, now), c.ms) << c.value;
}

TEST_F(LibcurlToolTest, HeaderProbeCollectsEveryResponseOfARedirectChain) {
  sim.AddFile("/final.exe", std::string(1234, 'x'));
  sim.AddRedirectChain("/start", "/final.exe", 2);
  std::vector<char> text(2001, '#');
  long code = -1;
  ASSERT_EQ(tool.httpGet(sim.HttpUrl("/start").c_str(), text.data(), code), CURLE_OK);
  EXPECT_EQ(code, 200);
  std::string got(text.data());
  EXPECT_EQ(CountOf(got, "HTTP/1.1 "), 3) << got;
  EXPECT_EQ(got.find("HTTP/1.1 302"), 0u);
  EXPECT_NE(got.find("Location: /start/hop1\r\n"), std::string::npos);
  size_t last = got.rfind("HTTP/1.1 200 OK\r\n");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(got.find("Content-Length: 1234\r\n", last), std::string::npos);
  EXPECT_EQ(got.substr(got.size() - 4), "\r\n\r\n");

  // Only headers were asked for, each hop with HEAD.
  auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.method, "HEAD");
  EXPECT_EQ(requests[2].path, "/final.exe");
}

TEST_F(LibcurlToolTest, HeaderProbeTextIsCutAt2000Characters) {
  SimFileOptions opt;
  for (int i = 0; i < 40; ++i) opt.extraHeaders.emplace_back("X-Pad-" + std::to_string(i), std::string(80, 'p'));
  sim.AddFile("/big-headers.exe", "data", opt);
  std::vector<char> text(2100, '#');
  long code = 0;
  ASSERT_EQ(tool.httpGet(sim.HttpUrl("/big-headers.exe").c_str(), text.data(), code), CURLE_OK);
  EXPECT_EQ(code, 200);
  EXPECT_EQ(std::strlen(text.data()), 2000u);
  EXPECT_EQ(text[2001], '#');  // nothing written past the terminator
  EXPECT_EQ(std::string(text.data(), 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(LibcurlToolTest, HeaderProbeFailures) {
  sim.AddRedirectLoop("/loop");
  struct Case {
    std::string url;
    CURLcode code;
    long status;
    const char* logged;
  } cases[] = {
      {sim.HttpUrl("/loop"), CURLE_TOO_MANY_REDIRECTS, 302, " Curl Else Error: 47"},
      {"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/x", CURLE_COULDNT_CONNECT, 0,
       " Curl Connect Server Error"},
      {"gopherx://127.0.0.1/", CURLE_UNSUPPORTED_PROTOCOL, 0, " ProtoControl Unsupport!"},
  };
  for (const auto& c : cases) {
    std::vector<char> text(2001, '#');
    long status = -1;
    EXPECT_EQ(tool.httpGet(c.url.c_str(), text.data(), status), c.code) << c.url;
    EXPECT_EQ(status, c.status) << c.url;
    EXPECT_NE(Log().find(c.logged), std::string::npos) << c.logged;
  }
  // A redirect loop is stopped after five redirects: six requests in all.
  EXPECT_EQ(sim.CountTo("/loop") + sim.CountTo("/loop/loop"), 6u);
}

TEST_F(LibcurlToolTest, BodyGetReturnsWhateverArrivedAndLogsOnlyWhenAsked) {
  sim.SetDownloadInfo("<?xml version=\"1.0\"?><info>ok</info>");
  std::string body = "stale";
  EXPECT_EQ(tool.httpGet(sim.HttpUrl("/queryDownloader?a=1").c_str(), body, true), CURLE_OK);
  EXPECT_EQ(body, "<?xml version=\"1.0\"?><info>ok</info>");
  EXPECT_EQ(sim.RequestsTo("/queryDownloader").at(0).method, "GET");

  // A status >= 400 is not a transfer failure.
  EXPECT_EQ(tool.httpGet(sim.HttpUrl("/nothing").c_str(), body, true), CURLE_OK);
  EXPECT_EQ(body, "Not Found");

  SimFileOptions cut;
  cut.fault = SimFault::Reset;
  cut.faultAfterBytes = 300;
  sim.AddFile("/cut.bin", std::string(1000, 'c'), cut);
  for (bool logFailure : {false, true}) {
    body.clear();
    EXPECT_EQ(tool.httpGet(sim.HttpUrl("/cut.bin").c_str(), body, logFailure), CURLE_PARTIAL_FILE);
    EXPECT_EQ(body, std::string(300, 'c'));
    EXPECT_EQ(Log().find(" 服务器返回文件大小非法") != std::string::npos, logFailure);
  }

  // The same handle follows redirects, and TLS works once the deployment trusts the CA.
  sim.AddRedirect("/moved", sim.HttpsUrl("/queryDownloader", "update.vexlor.localhost"));
  EXPECT_EQ(tool.httpGet(sim.HttpUrl("/moved").c_str(), body, true), CURLE_PEER_FAILED_VERIFICATION);
  EXPECT_NE(Log().find(" Curl Else Error: 60"), std::string::npos);
  ASSERT_TRUE(TrustSimulatorCa(sim));
  EXPECT_EQ(tool.httpGet(sim.HttpUrl("/moved").c_str(), body, true), CURLE_OK);
  EXPECT_EQ(body, "<?xml version=\"1.0\"?><info>ok</info>");
  EXPECT_TRUE(sim.RequestsTo("/queryDownloader").back().tls);
}

TEST_F(LibcurlToolTest, HttpsHeaderProbeWithTheDeploymentsExtraCa) {
  sim.AddFile("/setup.exe", std::string(4096, 's'));
  std::vector<char> text(2001);
  long code = 0;
  EXPECT_EQ(tool.httpGet(sim.HttpsUrl("/setup.exe", "dl.vexlor.localhost").c_str(), text.data(), code),
            CURLE_PEER_FAILED_VERIFICATION);
  ASSERT_TRUE(TrustSimulatorCa(sim));
  // New connections of the same handle, to two names, trust it each time.
  for (const char* host : {"dl.vexlor.localhost", "cdn.vexlor.localhost", "dl.vexlor.localhost"}) {
    EXPECT_EQ(tool.httpGet(sim.HttpsUrl("/setup.exe", host).c_str(), text.data(), code), CURLE_OK) << host;
    EXPECT_EQ(code, 200);
    EXPECT_NE(std::string(text.data()).find("Content-Length: 4096\r\n"), std::string::npos);
  }
  // Host names are still checked.
  EXPECT_EQ(tool.httpGet(sim.HttpsUrl("/setup.exe", "other.localhost").c_str(), text.data(), code),
            CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(LibcurlToolTest, HttpPostSendsAFormAndReportsConnectionFailures) {
  sim.SetAnswer("POST", "/api/exception/send", SimReply{200, "{\"code\":0}", "application/json", {}});
  ASSERT_TRUE(TrustSimulatorCa(sim));
  std::string answer;
  EXPECT_EQ(net::CLibcurlTool::HttpPost(sim.HttpsUrl("/api/exception/send", "api.vexlor.localhost"),
                                        "title=sig&content=a%20b", answer),
            0);
  EXPECT_EQ(answer, "{\"code\":0}");
  auto sent = sim.RequestsTo("/api/exception/send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "title=sig&content=a%20b");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent[0].FormField("content"), "a b");

  SilentPort silent;
  ASSERT_GT(silent.Port(), 0);
  std::string none;
  EXPECT_EQ(net::CLibcurlTool::HttpPost("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/r",
                                        "a=1", none),
            CURLE_COULDNT_CONNECT);
  EXPECT_EQ(net::CLibcurlTool::HttpPost("http://127.0.0.1:" + std::to_string(silent.Port()) + "/s",
                                        "a=1", none),
            CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(none.empty());
  std::string log = Log();
  EXPECT_EQ(log.find(" Curl Connect Server Error"), std::string::npos);
  EXPECT_EQ(log.find(" Curl Time out"), std::string::npos);
}

TEST_F(LibcurlToolTest, EveryTransferIsHttp11AlsoWithAServerOfferingHttp2) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start(true)) << nginx.Error();
  ASSERT_TRUE(TrustCaFile(nginx.CaFile()));
  const std::string content(5000, 's');
  nginx.AddFile("setup.exe", content);
  const std::string url = nginx.Url("/setup.exe");

  std::vector<char> text(2001);
  long code = 0;
  ASSERT_EQ(tool.httpGet(url.c_str(), text.data(), code), CURLE_OK);
  EXPECT_EQ(code, 200);
  const std::string headers(text.data());
  EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers;
  EXPECT_NE(headers.find("Content-Length: 5000\r\n"), std::string::npos) << headers;
  std::string body;
  ASSERT_EQ(tool.httpGet(url.c_str(), body, true), CURLE_OK);
  EXPECT_EQ(body, content);
  std::string answer;
  EXPECT_EQ(net::CLibcurlTool::HttpPost(url, "a=1", answer), 0);  // a static file: 405

  const std::vector<std::string> lines = nginx.AccessLines(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "HEAD /setup.exe HTTP/1.1 200 \"-\"");
  EXPECT_EQ(lines[1], "GET /setup.exe HTTP/1.1 200 \"-\"");
  EXPECT_EQ(lines[2], "POST /setup.exe HTTP/1.1 405 \"-\"");
}

TEST_F(LibcurlToolTest, AnswersAreCappedAndPlainGetsTimeLimited) {
  RawServer endless(RawServer::Mode::Endless, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
  RawServer silent(RawServer::Mode::Silent);
  ASSERT_GT(endless.Port(), 0);
  ASSERT_GT(silent.Port(), 0);
  std::string body;
  // By default at most 1 MiB is taken.
  EXPECT_EQ(tool.httpGet(endless.Url("/q").c_str(), body, true), CURLE_WRITE_ERROR);
  EXPECT_EQ(body, std::string(1 << 20, 'x'));
  net::CLibcurlTool::BodyLimits small;
  small.timeoutMs = 300;
  small.maxBytes = 1000;
  EXPECT_EQ(tool.httpGet(endless.Url("/q").c_str(), body, true, small), CURLE_WRITE_ERROR);
  EXPECT_EQ(body, std::string(1000, 'x'));
  EXPECT_EQ(tool.httpGet(silent.Url("/q").c_str(), body, true, small), CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(body.empty());
  EXPECT_NE(Log().find(" Curl Time out"), std::string::npos);
  // A POST's answer has its cap too.
  std::string answer;
  EXPECT_EQ(net::CLibcurlTool::HttpPost(endless.Url("/p"), "a=1", answer), CURLE_WRITE_ERROR);
  EXPECT_LE(answer.size(), 1u << 20);
  EXPECT_EQ(endless.Heads().size(), 3u);
}

TEST_F(LibcurlToolTest, EmptyHandleFailsEveryOperationWithInitFailed) {
  net::CLibcurlTool empty;
  std::vector<char> text(2001, '#');
  long code = -1;
  std::string body;
  EXPECT_EQ(empty.httpGet(sim.HttpUrl("/").c_str(), text.data(), code), CURLE_FAILED_INIT);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(code, 0);
  EXPECT_EQ(empty.httpGet(sim.HttpUrl("/").c_str(), body, true), CURLE_FAILED_INIT);
  EXPECT_EQ(CountOf(Log(), " curl easy init fail !!!"), 2);
  EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(LibcurlToolTest, FigureErrorWritesOneLinePerCode) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {1, " ProtoControl Unsupport!"},
      {2, " Init Failed!"},
      {3, " Curl RemotePath Error"},
      {4, " libcurl InitFailed，Please Try again!"},
      {5, " Cannt resovlve proxy!"},
      {6, " cannt resovlve server!"},
      {7, " Curl Connect Server Error"},
      {8, " FTP服务器非法回复"},
      {9, " Acess Denied!"},
      {10, " FTP连接失败"},
      {11, " FTP服务器未知回复"},
      {12, " FTP连接超时"},
      {13, " Curl unknow error!"},
      {14, " Curl unknow error!"},
      {15, " 内部故障"},
      {16, " HTTP2错误"},
      {17, " FTP获取传输类型失败"},
      {18, " 服务器返回文件大小非法"},
      {19, " Curl Else Error: 19"},
      {20, " Curl Else Error: 20"},
      {21, " Curl Else Error: 21"},
      {22, " HTTP请求错误"},
      {23, " 接收数据错误"},
      {24, " Curl Else Error: 24"},
      {25, " 上传数据错误"},
      {26, " 本地文件读取错误"},
      {27, " 内存不足"},
      {28, " Curl Time out"},
      {29, " Curl Else Error: 29"},
      {30, " FTP端口失败"},
      {31, " Curl Else Error: 31"},
      {32, " Curl Else Error: 32"},
      {33, " 请求的数据范围错误"},
      {34, " Curl Else Error: 34"},
      {0, " Curl Else Error: 0"},
      {-1, " Curl Else Error: -1"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::CLibcurlTool::figureError(c.code), 1);
  std::string log = Log();
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(log.substr(at, nl - at));
  ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string want = std::string(") ") + cases[i].text;  // "...[Thread](id) %msg"
    ASSERT_GE(lines[i].size(), want.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - want.size()), want) << cases[i].code;
  }
}

}  // namespace
