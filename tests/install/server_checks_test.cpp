// The cross-end check and the exception reports against the maker-services simulator:
// which service is asked, what the request carries, and how the answer is read.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MakerSim.h"
#include "TestUtil.h"
#include "install/CrossEndCheck.h"
#include "system/Channel.h"
#include "install/ExceptionReport.h"
#include "platform/Paths.h"

using install::CrossEndStatusAccepted;
using install::SendRedirectReport;
using install::SendVerifyReport;
using install::VerifyCrossEndId;

namespace {

// The check path below the "/com/" prefix that CrossEnd.com points to in SetUp; site 74 is
// answered here unless a settings file redirects it.
const char kCheckPath[] = "/com/download/checkCross";

class ServerChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    app_ = testutil::MakeTempDir("app");
    // Maps each settings name to a simulator address. Some are https and some plain http, so the
    // tests can tell from a request's tls flag which endpoint was chosen.
    ASSERT_TRUE(TrustSimulatorCa(sim_, {{"CrossEnd.com", sim_.HttpUrl("/com/")},
                                        {"CrossEnd.cn", sim_.HttpsUrl("/cn/")},
                                        {"CrossEnd.test", sim_.HttpUrl("/test/")},
                                        {"ExceptionReport.alert", sim_.HttpsUrl("/alert")},
                                        {"ExceptionReport.update", sim_.HttpUrl("/update/")}}));
  }
  // Every later GET of the check path gets this status and body as JSON until the answer is set
  // again.
  void AnswerCheck(int status, const std::string& body) {
    sim_.SetAnswer("GET", kCheckPath, SimReply{status, body, "application/json", {}});
  }
  // The check of a program file of this name; the flag as it ended.
  bool Check(const std::string& fileName, int siteId = 74) {
    // The program appears to run from app_/fileName for this call only, which is where the token
    // and any settings file beside the program are looked up.
    testutil::ScopedProgramPath program(app_ + "/" + fileName);
    // The flag starts true, so a false result means the check cleared it and a true one means it
    // left it alone.
    std::atomic<bool> flag{true};
    VerifyCrossEndId(platform::ProgramPath(), siteId, flag);
    return flag;
  }

  MakerSim sim_;
  std::string app_;
};

// The token is the text between the last underscore and the last dot of the file name only. An
// underscore only in a folder, no dot, or a dot before the underscore gives no token, and
// "Setup_.exe" gives an empty one. For "My_Setup_x9.tar.exe" the last underscore is before "x9"
// and the last dot before "exe", hence "x9.tar".
TEST(CrossEndToken, BetweenTheLastUnderscoreAndTheLastDot) {
  struct Case {
    const char* path;
    bool has;
    const char* token;
  };
  for (const Case& c : std::vector<Case>{{"/d/Setup_ab12.exe", true, "ab12"},
                                         {"/d/My_Setup_x9.tar.exe", true, "x9.tar"},
                                         {"C:\\Users\\u\\Setup_k7.exe", true, "k7"},
                                         {"/d_x/Setup.exe", false, ""},
                                         {"/d/Setup_ab12", false, ""},
                                         {"/d/Setup.v2_beta", false, ""},
                                         {"/d/Setup_.exe", true, ""}}) {
    SCOPED_TRACE(c.path);
    std::string token;
    EXPECT_EQ(FuntionImpl::CrossEndToken(c.path, token), c.has);
    if (c.has) {
      EXPECT_EQ(token, c.token);
    }
  }
}

TEST(CrossEndStatus, TheNumberBetweenTheFieldAndTheNextComma) {
  struct Case {
    const char* body;
    bool accepted;
  };
  // Accepted only when the number after "status": is 200 and a comma follows it, spaces allowed. A
  // closing brace after it, a quoted "200", another field name and an empty body are all refused.
  for (const Case& c : std::vector<Case>{{R"({"status":200,"msg":"ok"})", true},
                                         {R"({"status": 200 ,"msg":"ok"})", true},
                                         {R"({"msg":"ok","status":200,"data":{}})", true},
                                         {R"({"status":404,"msg":"unknown"})", false},
                                         {R"({"msg":"ok","status":200})", false},
                                         {R"({"code":200,"msg":"ok"})", false},
                                         {R"({"status":"200","msg":"ok"})", false},
                                         {"", false}}) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(CrossEndStatusAccepted(c.body), c.accepted);
  }
}

TEST_F(ServerChecks, TheAnswerDecidesTheFlag) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool flag;
  };
  // The HTTP status plays no part by itself: a 500 without the field clears the flag through the
  // body. The oversized body keeps the flag even though it says 404, because it is not read as an
  // answer at all.
  const std::vector<Case> cases = {
      {"200 followed by a comma keeps it", 200, R"({"status":200,"msg":"success"})", true},
      {"404 clears it", 200, R"({"status":404,"msg":"not found"})", false},
      {"status as the last field clears it", 200, R"({"msg":"success","status":200})", false},
      {"an answer without the field clears it", 500, "Internal Server Error", false},
      // Nothing but the first few KiB is read: a longer answer is no answer.
      {"an oversized answer is no answer", 200, R"({"status":404,"pad":")" + std::string(64 * 1024, 'x') + "\"}",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerCheck(c.status, c.body);
    // Cleared before each case, so the single request expected below belongs to this case alone.
    sim_.ClearRequests();
    testutil::LogCapture log;
    EXPECT_EQ(Check("Setup_ab12.exe"), c.flag);
    auto requests = sim_.RequestsTo(kCheckPath);
    ASSERT_EQ(requests.size(), 1u);
    // Setup_ab12.exe yields the token ab12, sent as the only query parameter.
    EXPECT_EQ(requests[0].query, "cross_end_id=ab12");
    EXPECT_TRUE(log.Has(" Verify CEI step1")) << log.Text();
    EXPECT_TRUE(log.Has(" Verify CEI step2"));
    // Step 3 logs 23 for a body over 4096 bytes and 0 otherwise, which separates an unread answer
    // from a read one.
    EXPECT_TRUE(log.Has(std::string(" Verify CEI step3: ") + (c.body.size() > 4096 ? "23" : "0")));
    EXPECT_TRUE(log.Has(std::string(" Verify CEI step4: ") + (c.flag ? "1" : "0")));
  }
}

TEST_F(ServerChecks, NoTokenMakesNoRequestAndNoNetworkKeepsTheFlag) {
  AnswerCheck(200, R"({"status":404,"msg":"x"})");
  testutil::LogCapture log;
  // Without a token the flag is cleared, nothing is sent and step 2 is never logged.
  EXPECT_FALSE(Check("Setup.exe"));
  EXPECT_EQ(sim_.CountTo(kCheckPath), 0u);
  EXPECT_TRUE(log.Has(" Verify CEI step4: 0"));
  EXPECT_FALSE(log.Has(" Verify CEI step2"));

  // CrossEnd.com now points at a port that refuses connections: nothing reaches the simulator, and
  // the flag stays set.
  ASSERT_TRUE(TrustSimulatorCa(sim_, {{"CrossEnd.com", "http://127.0.0.1:" + std::to_string(RefusedPort()) + "/"}}));
  EXPECT_TRUE(Check("Setup_ab12.exe"));
  EXPECT_EQ(sim_.CountTo(kCheckPath), 0u);
}

// Site 54 goes to CrossEnd.cn over TLS and site 74 to CrossEnd.com. Once a settings file exists
// beside the program (even an empty one), site 54 goes to CrossEnd.test instead.
TEST_F(ServerChecks, TheEndpointFollowsTheSettingsFileAndTheSite) {
  AnswerCheck(200, R"({"status":200,"x":1})");
  sim_.SetAnswer("GET", "/cn/download/checkCross", SimReply{200, R"({"status":200,"x":1})", "application/json", {}});
  sim_.SetAnswer("GET", "/test/download/checkCross", SimReply{200, R"({"status":200,"x":1})", "application/json", {}});
  EXPECT_TRUE(Check("Setup_ab12.exe", 54));
  auto cn = sim_.RequestsTo("/cn/download/checkCross");
  ASSERT_EQ(cn.size(), 1u);
  EXPECT_TRUE(cn[0].tls);
  EXPECT_TRUE(Check("Setup_ab12.exe", 74));
  EXPECT_EQ(sim_.CountTo(kCheckPath), 1u);
  testutil::WriteAll(app_ + "/qv_downloader.cfg", "");
  EXPECT_TRUE(Check("Setup_ab12.exe", 54));
  EXPECT_EQ(sim_.CountTo("/test/download/checkCross"), 1u);
}

TEST_F(ServerChecks, TheTokenIsOneQueryValue) {
  // The downloading site chose the name: what it holds cannot add keys to the request.
  AnswerCheck(200, R"({"status":200,"x":1})");
  // A token holding &, =, #, ?, % and a blank arrives as the single value of cross_end_id, and no
  // parameter "b" appears.
  EXPECT_TRUE(Check("Setup_a&b=c#d?e%41 f.exe"));
  auto requests = sim_.RequestsTo(kCheckPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Param("cross_end_id"), "a&b=c#d?e%41 f");
  EXPECT_FALSE(requests[0].HasParam("b"));
}

// ---- Exception reports --------------------------------------------------------------

TEST_F(ServerChecks, VerificationReportsNameWhatFailedAndTheConfigurationSource) {
  struct Case {
    bool md5ok, sigok;
    int source;
    const char* code;
  };
  // The code starts with MD5_ when the MD5 check failed, Hash_ when the signature check failed,
  // and both when both did, and it ends with Cfg and the configuration source: md5 failed with
  // source 1 gives "MD5_Check_Fail_Cfg1".
  for (const Case& c : std::vector<Case>{{false, true, 1, "MD5_Check_Fail_Cfg1"},
                                         {true, false, 2, "Hash_Check_Fail_Cfg2"},
                                         {true, false, 0, "Hash_Check_Fail_Cfg0"},
                                         {false, false, 1, "MD5_Hash_Check_Fail_Cfg1"}}) {
    SCOPED_TRACE(c.code);
    testutil::ScopedProgramPath program(app_ + "/vexlor_installer");
    sim_.ClearRequests();
    testutil::LogCapture log;
    const int r = SendVerifyReport(168, c.source, c.md5ok, c.sigok, "http://q/queryDownloader?LanguageId=1033&SiteID=74",
                                   "http://dl.example/setup.exe");
    EXPECT_EQ(r, 0);
    auto reports = sim_.RequestsTo("/alert/api/exception/send");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].tls);
    EXPECT_EQ(reports[0].method, "POST");
    // The report is a POST form with exactly these four fields, type 2, and "other" holding the
    // query address and the download address joined by a comma.
    EXPECT_EQ(reports[0].FormFields(),
              (std::multimap<std::string, std::string>{
                  {"pid", "168"},
                  {"type", "2"},
                  {"exception_code", c.code},
                  {"other", "http://q/queryDownloader?LanguageId=1033&SiteID=74,http://dl.example/setup.exe"}}));
    EXPECT_TRUE(log.Has(" Send error report2, response is ")) << log.Text();
    EXPECT_TRUE(log.Has(", return 0"));
  }
}

TEST_F(ServerChecks, AnAddressHoldingAnAmpersandReachesTheServerAsOneValue) {
  const std::string used = "http://dl.example/get?file=setup.exe&token=a%2Bb c&n=Gr\xC3\xBC\xC3\x9F" "e";
  // With the settings file present, the report goes to the update endpoint over plain http, and
  // the alert endpoint receives nothing.
  testutil::WriteAll(app_ + "/qv_downloader.cfg", "");
  testutil::ScopedProgramPath program(app_ + "/vexlor_installer");
  testutil::LogCapture log;
  // The settings file beside the program: the update server's endpoint.
  EXPECT_EQ(SendRedirectReport(168, "http://q/queryDownloader?a=1&b=2", used), 0);
  auto reports = sim_.RequestsTo("/update/api/exception/send");
  ASSERT_EQ(reports.size(), 1u);
  auto fields = reports[0].FormFields();
  EXPECT_EQ(fields.size(), 4u);
  EXPECT_EQ(reports[0].FormField("exception_code"), "Url_Too_Many_Redirects");
  EXPECT_EQ(reports[0].FormField("other"), "http://q/queryDownloader?a=1&b=2," + used);
  // What the service receives: every '&', '=', '%' and non-ASCII byte of the value escaped.
  const std::string body = reports[0].body;
  // In the form body every ':', '/', '?', '=', '&', '%' and non-ASCII byte of the value is
  // percent-escaped, a blank becomes %20 and the comma stays as it is. So "%2B" becomes "%252B"
  // and the two bytes of "ü" become %C3%BC.
  EXPECT_EQ(body.substr(body.find("&other=")),
            "&other=http%3A%2F%2Fq%2FqueryDownloader%3Fa%3D1%26b%3D2,http%3A%2F%2Fdl.example%2Fget%3Ffile%3D"
            "setup.exe%26token%3Da%252Bb%20c%26n%3DGr%C3%BC%C3%9Fe");
  EXPECT_TRUE(log.Has(" Send error report1, response is "));
  EXPECT_EQ(sim_.CountTo("/alert/api/exception/send"), 0u);
}

TEST_F(ServerChecks, AFailedReportIsLoggedAndNotRepeated) {
  // With no settings file the redirect report goes to the alert endpoint, which now refuses
  // connections.
  ASSERT_TRUE(TrustSimulatorCa(sim_, {{"ExceptionReport.alert", "http://127.0.0.1:" + std::to_string(RefusedPort())}}));
  testutil::ScopedProgramPath program(app_ + "/vexlor_installer");
  testutil::LogCapture log;
  // The call returns 7, and the log shows an empty response with that return value.
  EXPECT_EQ(SendRedirectReport(168, "q", "u"), 7);
  EXPECT_TRUE(log.Has(" Send error report1, response is , return 7")) << log.Text();
}

}  // namespace
