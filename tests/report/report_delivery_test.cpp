// Usage events leaving the machine: GA4 hits and funnel reports against the simulator's
// collectors, the manager thread's retries and drops, waiting sends, the daily record
// across runs and the exit's wait.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ForwardProxy.h"
#include "MakerSim.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "report/Ga4Hit.h"
#include "report/HttpReportDelivery.h"
#include "weblog/MachineFacts.h"
#include "report/SingleUserLog.h"
#include "system/Channel.h"
#include "system/SystemInfo.h"

using report::CSingleUserLog;
using report::HttpReportDelivery;
using report::ReportDelivery;
using report::UserLogRecord;

namespace {

using testutil::Eventually;
// A reference to the shared JSON reader; it parses collector bodies, queued funnel payloads and
// the galog.json record alike.
const auto& Parse = testutil::ParseJson;

// The download URL given to SetReportParams; together with source 74 it decides the channel name
// that the first test expects in ep.cd3.
const char kUrl[] = "https://www.vexlor.com/downloads/setup_a.exe";

// Percent-encoding as the GA4 sender does it, written out independently: ASCII letters,
// digits and - _ . ! ~ * ' ( ) stay, every other byte is %xx in lower case.
std::string Escaped(const std::string& value) {
  // Builds the encoded text byte by byte, so a two-byte UTF-8 character becomes two escapes; for
  // example, é gives %c3%a9.
  std::string out;
  // Four bytes hold '%', two hex digits and the NUL that snprintf writes; for example, a space
  // becomes "%20".
  char buf[4];
  // Iterating as unsigned char keeps bytes from 0x80 up positive, so %02x prints exactly two
  // digits instead of a sign-extended value.
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string("-_.!~*'()").find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof(buf), "%%%02x", c);
      out += buf;
    }
  }
  return out;
}

// The simulator's two collectors, trusted over HTTPS, and the deployment pointing at
// them. The status functions are read on every hit.
class Collectors {
 public:
  // Each handler reads its status function when a request arrives, not when it is registered, so a
  // test can change ga4Status or analyticsStatus after construction. When a function is empty, the
  // collector answers 204 for GA4 hits and 200 for funnel documents.
  Collectors() {
    EXPECT_TRUE(sim.Start());
    ServeGa4Collector(sim, [this](const SimRequest& r) { return ga4Status ? ga4Status(r) : 204; });
    ServeAnalyticsCollector(sim, [this](const SimRequest& r) {
      return analyticsStatus ? analyticsStatus(r) : 200;
    });
    // Points the report settings at the simulator and adds its CA, so the HTTPS deliveries made by
    // HttpReportDelivery::FromSettings verify against it.
    EXPECT_TRUE(TrustSimulatorCa(sim, SimReportSettings(sim)));
  }
  // Reads the simulator's record again on every call, so a count taken before a send can be
  // compared with one taken after it.
  std::vector<SimRequest> Hits() const { return sim.RequestsTo(kSimGa4Path); }
  // The funnel documents in arrival order, each body parsed as JSON.
  std::vector<Json::Value> Envelopes() const {
    std::vector<Json::Value> out;
    for (const auto& r : sim.RequestsTo(kSimAnalyticsPath)) out.push_back(Parse(r.body));
    return out;
  }

  // Declared before sim, so sim is destroyed first, while the functions its handlers read still
  // exist.
  std::function<int(const SimRequest&)> ga4Status, analyticsStatus;
  MakerSim sim;
};

// The service as a new process has it, in a program folder and work folder of the
// test's own, with a fixed UI locale; its thread is stopped when the case ends.
class Service {
 public:
  // Members are initialised in declaration order, and program_ uses dir_, so dir_ must stay
  // declared first.
  explicit Service(const std::string& programName = "vexlor_installer")
      : dir_(testutil::MakeTempDir("ulogd")),
        program_(dir_ + "/" + programName),
        locale_("LC_ALL", "C") {
    // Clears any singleton state left by an earlier case, before the program path, registry and
    // locale of this case apply.
    CSingleUserLog::Instance()->Reset();
  }
  // Runs before the scoped members are destroyed, so the reset still sees this case's program
  // path, registry and locale.
  ~Service() { CSingleUserLog::Instance()->Reset(); }

  // Without a given delivery, one is built from the settings that Collectors pointed at the
  // simulator. The factory hands back that same object each time. The 600000 ms default (ten
  // minutes) lets drains finish; the exit test passes 50 to make the wait run out.
  CSingleUserLog* Start(std::shared_ptr<ReportDelivery> delivery = nullptr, int exitWaitMs = 600000) {
    CSingleUserLog::Options o;
    if (!delivery) delivery = HttpReportDelivery::FromSettings();
    o.createDelivery = [delivery] { return delivery; };
    o.exitWaitMs = exitWaitMs;
    return CSingleUserLog::Start(o);
  }
  CSingleUserLog* Log() const { return CSingleUserLog::Instance(); }
  void Params(bool kit = false) {
    Log()->SetReportParams(74, kit, 3280, "1.0.0.0", "Vexlor Screen Recorder", kUrl, dir_);
  }
  // A new process of the same program in the same folders.
  void Restart() { Log()->Reset(); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  testutil::ScopedProgramPath program_;
  testutil::ScopedRegistry registry_;
  testutil::ScopedEnv locale_;
};

TEST(Ga4Hit, TheQueryOfAFlowErrorHitAndItsVariants) {
  Collectors c;
  Service svc;
  svc.Params();
  // The non-waiting AddUserLog only queues the event; WaitThreadForExit drains the queue before
  // the hits are read.
  CSingleUserLog* log = svc.Start();
  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL019", false), 0);
  CSingleUserLog::WaitThreadForExit();
  auto hits = c.Hits();
  ASSERT_EQ(hits.size(), 1u);

  // The OS dimension is rebuilt the way the sender builds it, the OS name plus " 64bit" or "
  // 32bit", then escaped for ep.cd7.
  float version = 0;
  std::string system = FuntionImpl::GetOsNameAndVersion(version) +
                       (FuntionImpl::IsWow64() ? " 64bit" : " 32bit");
  // Every value in the query is escaped, so the spaces in the product name appear as %20. With
  // LC_ALL=C from Service, cd5 and cd6 are expected to be United States and English.
  std::string want = std::string(kSimGa4Path) +
                     "?v=2&_ss=1&_c=1&sid=1677653616&cid=" + weblog::machine::ClientId() +
                     "&tid=G-V7XQ2K9LMR&ep.qv_productname=Downloader&ep.qv_productversion=" VX_VERSION_TEXT
                     "&ep.qv_category=Other&ep.qv_action=FlowError&ep.qv_label=DL019&en=FlowError"
                     "&ep.cd1=" VX_VERSION_TEXT "&ep.cd2=PPC&ep.cd3=" +
                     Escaped(FuntionImpl::ChannelName(74, kUrl)) +
                     "&ep.cd4=Vexlor%20Screen%20Recorder&ep.cd5=United%20States&ep.cd6=English"
                     "&ep.cd7=" + Escaped(system) + "&ep.cd8=1";
  EXPECT_EQ(hits[0].target, want);
  // The hit is a POST that carries all of its data in the query string and leaves the body empty.
  EXPECT_EQ(hits[0].method, "POST");
  EXPECT_TRUE(hits[0].tls);
  EXPECT_EQ(hits[0].body, "");

  // A kit downloader, an empty label, and values carrying the query's own characters,
  // a percent sign and non-ASCII text, each arriving as the one value it was.
  struct Case {
    bool kit;
    const char* label;
    const char* cd8;
  } cases[] = {{true, "", "0"}, {false, "a&b=c 100% \xC3\xA9/x?", "1"}};
  for (const Case& k : cases) {
    // Each case starts a fresh run with an empty request record, so exactly one hit belongs to it.
    svc.Restart();
    c.sim.ClearRequests();
    svc.Params(k.kit);
    svc.Start()->AddUserLog("Other", "CDNInfor", k.label, false);
    CSingleUserLog::WaitThreadForExit();
    hits = c.Hits();
    ASSERT_EQ(hits.size(), 1u) << k.label;
    EXPECT_EQ(hits[0].Param("ep.qv_label"), k.label);
    // Param alone cannot tell an empty label from a missing one; HasParam shows that the empty
    // label is still sent.
    EXPECT_TRUE(hits[0].HasParam("ep.qv_label"));
    EXPECT_EQ(hits[0].Param("ep.cd8"), k.cd8);
    EXPECT_EQ(hits[0].Param("en"), "CDNInfor");
    // Had & and = gone unescaped, the label would have split and created a parameter "b".
    EXPECT_FALSE(hits[0].HasParam("b")) << "a value never adds a parameter";
  }
}

TEST(Ga4Hit, ComposedTextsAreCutToTheirBuffersAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max;
    std::string want;
  } cases[] = {
      {"abcdef", 4, "abcd"},
      {"ab\xC3\xA9xy", 3, "ab"},      // not inside a two-byte character
      {"a%26bc", 3, "a"},            // not inside an escape
      {"a%26bc", 2, "a"},
      {"a%26bc", 4, "a%26"},
      {"short", 10, "short"},
  };
  // CutToFit returns true only when the text was longer than max; for example, "short" with max 10
  // stays whole and returns false.
  for (const Case& k : cases) {
    std::string t = k.text;
    // Example for "a%26bc" with max 3: the first three bytes "a%2" would end inside the escape, so
    // the cut moves back to "a". With max 4, "a%26" keeps the escape whole.
    EXPECT_EQ(report::ga4::CutToFit(t, k.max), k.text.size() > k.max) << k.text;
    EXPECT_EQ(t, k.want) << k.text;
  }

  // A product name beyond the buffer: the hit still goes out, cut, and says so. The cut
  // falls among two-byte characters.
  testutil::LogCapture capture;
  Collectors c;
  Service svc;
  // 3800 ASCII bytes plus 300 two-byte characters make 4400 bytes, past kMaxText, so the cut must
  // fall among the two-byte characters.
  std::string huge(3800, 'x');
  for (int i = 0; i < 300; ++i) huge += "\xC3\xA9";
  svc.Log()->SetReportParams(9999, false, 1, "1", huge, kUrl, svc.dir());
  // Ga4QueryTail composes only the part that starts at &tid=, the text that the 4095-byte limit
  // applies to.
  std::string tail = svc.Log()->Ga4QueryTail("Other", "FlowError", "DL019");
  EXPECT_LE(tail.size(), report::ga4::kMaxText);
  EXPECT_EQ(tail.compare(0, 5, "&tid="), 0);
  EXPECT_TRUE(capture.Has("ga4 hit cut to 4095 bytes (dimensions), Other###FlowError"));
  // A waiting send is made on the calling thread, so the hit is already recorded when the call
  // returns 0.
  EXPECT_EQ(svc.Start()->AddUserLog("Other", "FlowError", "DL019", true), 0);
  auto hits = c.Hits();
  ASSERT_EQ(hits.size(), 1u);
  std::string cd4 = hits[0].Param("ep.cd4");
  ASSERT_GT(cd4.size(), 3800u);
  // cd4 must be a prefix of the name; an even count of bytes past 3800 means no character was
  // split.
  EXPECT_EQ(huge.compare(0, cd4.size(), cd4), 0);
  EXPECT_EQ((cd4.size() - 3800) % 2, 0u) << "whole characters of the name";
}

// Hits sent with the sender of the reporting library: its result codes and its proxy.
TEST(Ga4Hit, TheSenderCountsOnly204AsDeliveredAndKeepsAProxyOnceNamed) {
  Collectors c;
  Service svc;
  auto delivery = HttpReportDelivery::FromSettings();
  struct Case {
    int status;
    int result;
  } cases[] = {{204, 0}, {200, -1}, {500, -1}, {404, -1}};
  // Only 204 counts as delivered; 200, 404 and 500 all return -1.
  for (const Case& k : cases) {
    c.ga4Status = [&](const SimRequest&) { return k.status; };
    EXPECT_EQ(delivery->SendGA4Event("&tid=G-V7XQ2K9LMR&en=x"), k.result) << k.status;
  }
  size_t sent = c.Hits().size();
  // An empty or null tail returns -2 before any request is made.
  EXPECT_EQ(delivery->SendGA4Event(""), -2);
  EXPECT_EQ(delivery->SendGA4Event(nullptr), -2);
  EXPECT_EQ(c.Hits().size(), sent) << "an empty tail sends nothing";

  // The first endpoint field is the GA4 host; RefusedPort names a port with nothing listening, and
  // a failed connection returns -3.
  HttpReportDelivery refused({"127.0.0.1:" + std::to_string(RefusedPort()), "", ""}, svc.dir());
  EXPECT_EQ(refused.SendGA4Event("&en=x"), -3);

  // "proxy.txt": its first word; once named, the proxy stays for later requests.
  struct ProxyCase {
    std::string text, want;
  } proxies[] = {{"127.0.0.1:8888 more words\n", "127.0.0.1:8888"},
                 {"  \n\t127.0.0.1:1\n", "127.0.0.1:1"},
                 {"", ""},
                 {std::string(300, 'p'), std::string(254, 'p')}};
  for (const auto& p : proxies) {
    testutil::WriteAll(svc.dir() + "/proxy.txt", p.text);
    EXPECT_EQ(HttpReportDelivery::ProxyFromFile(svc.dir()), p.want);
  }
  // The host is the working simulator, but the proxy file names the refused port; the -3 shows
  // that the request went to the proxy.
  HttpReportDelivery proxied({"127.0.0.1:" + std::to_string(c.sim.HttpsPort()), "", ""}, svc.dir());
  testutil::WriteAll(svc.dir() + "/proxy.txt", "127.0.0.1:" + std::to_string(RefusedPort()) + " x");
  EXPECT_EQ(proxied.SendGA4Event("&en=x"), -3);
  std::remove((svc.dir() + "/proxy.txt").c_str());
  // After the file is removed, ProxyFromFile finds nothing, yet this object still fails the same
  // way, so the proxy is held by the object after its first read.
  EXPECT_EQ(proxied.SendGA4Event("&en=x"), -3) << "the proxy stays";
  EXPECT_EQ(HttpReportDelivery::ProxyFromFile(svc.dir()), "");
  EXPECT_EQ(c.Hits().size(), sent) << "nothing reached the collector past the proxy";
}

// A proxy named with a user name and password in "proxy.txt" is answered in the scheme it
// asks for: the hit reaches the collector through its tunnel, and the credentials stay out
// of the log.
TEST(Ga4Hit, AProxyFileWithCredentialsIsAnsweredInTheProxysScheme) {
  Collectors c;
  Service svc;
  // A new delivery object for each scheme, with the proxy file rewritten first, because a delivery
  // keeps the proxy it read first.
  for (ForwardProxy::Scheme scheme : {ForwardProxy::Scheme::Basic, ForwardProxy::Scheme::Digest}) {
    SCOPED_TRACE(scheme == ForwardProxy::Scheme::Basic ? "Basic" : "Digest");
    ForwardProxy proxy("vxuser7", "Secret-g4k1", scheme);
    ASSERT_GT(proxy.Port(), 0);
    testutil::LogCapture log;
    testutil::WriteAll(svc.dir() + "/proxy.txt", "http://vxuser7:Secret-g4k1@" + proxy.HostAndPort() + "\n");
    HttpReportDelivery proxied({"127.0.0.1:" + std::to_string(c.sim.HttpsPort()), "", ""}, svc.dir());
    // Hits accumulate across iterations, so the check counts relative to the number before the
    // send.
    const size_t before = c.Hits().size();
    EXPECT_EQ(proxied.SendGA4Event("&tid=G-V7XQ2K9LMR&en=x"), 0);
    EXPECT_EQ(c.Hits().size(), before + 1);
    const std::vector<ForwardProxy::Conversation> talks = proxy.Conversations();
    ASSERT_FALSE(talks.empty()) << "the hit went through the proxy";
    // The scheme is learnt from a first 407, answered on the same connection.
    for (const ForwardProxy::Conversation& talk : talks) EXPECT_EQ(talk.answers, "7p") << talk.target;
    // The file is removed before the next scheme, and the captured log must contain no part of the
    // user name or password.
    std::remove((svc.dir() + "/proxy.txt").c_str());
    for (const char* secret : {"Secret", "vxuser"}) EXPECT_EQ(log.Text().find(secret), std::string::npos);
  }
}

TEST(UserLogThread, A200IsAFailureAndTheHitIsSentAgain) {
  testutil::LogCapture capture;
  Collectors c;
  std::atomic<int> seen{0};
  // The atomic counter is shared between the test and the simulator's handler; only the first hit
  // gets 200, which counts as a failure.
  c.ga4Status = [&](const SimRequest&) { return ++seen == 1 ? 200 : 204; };
  Service svc;
  svc.Params();
  svc.Start()->AddUserLog("Download", "1.Launch", "", false);
  CSingleUserLog::WaitThreadForExit();
  auto hits = c.Hits();
  ASSERT_EQ(hits.size(), 2u);
  // The retry sends the identical query, and because it succeeds, no "retry is max" line appears.
  EXPECT_EQ(hits[0].target, hits[1].target);
  EXPECT_FALSE(capture.Has("retry is max"));
}

// A stored identity that the log service cannot confirm: one attempt of three requests,
// then the queued reports leave.
TEST(UserLogThread, AnUnconfirmedIdentityCostsOneAttemptThenReportsFlow) {
  Collectors c;
  ServeWeblogServices(c.sim);
  SimReply down;
  down.status = 503;
  c.sim.SetAnswer("GET", "/QueryUser", down);
  Service svc;
  // The first letter picks the stored value: "guid" gets the GUID text and "user_id" gets "777".
  for (const char* value : {"guid", "user_id"})
    ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine, "SOFTWARE\\GuidGuidold", value,
                                              value[0] == 'g' ? "0A1B2C3D-0000-4000-8000-00000000ABCD" : "777"));
  svc.Params();
  svc.Start()->AddUserLog("Download", "1.Launch", "", false);
  CSingleUserLog::WaitThreadForExit();
  std::vector<std::string> paths;
  for (const auto& r : c.sim.Requests()) paths.push_back(r.path);
  // The expected order is the service address lookup, three QueryUser attempts that all get 503,
  // and then the queued hit still leaves.
  EXPECT_EQ(paths, (std::vector<std::string>{kSimServiceAddressPath, "/QueryUser", "/QueryUser", "/QueryUser",
                                             kSimGa4Path}));
}

TEST(UserLogThread, ARecordThatAlwaysFailsIsSentFourTimesWhileOthersFlow) {
  testutil::LogCapture capture;
  Collectors c;
  c.ga4Status = [](const SimRequest& r) { return r.Param("ep.qv_label") == "bad" ? 500 : 204; };
  c.analyticsStatus = [](const SimRequest& r) {
    return Parse(r.body)["actions"]["event_action"].asString() == "bad" ? 503 : 200;
  };
  Service svc;
  svc.Params();
  // Queued before the thread starts, so the order in the queues is known.
  CSingleUserLog* log = svc.Log();
  for (const char* label : {"bad", "g1", "g2", "g3"}) {
    log->AddUserLog("Other", "DownloadTime", label, false);
    log->AddUserLog_funnel("CoreFuncEvent", "Downloading", 1, "Download", label, "null", false, false);
  }
  svc.Start();
  CSingleUserLog::WaitThreadForExit();
  EXPECT_FALSE(log->ThreadRunning());

  std::vector<std::string> ga4, funnel;
  for (const auto& h : c.Hits()) ga4.push_back(h.Param("ep.qv_label"));
  for (const auto& e : c.Envelopes()) funnel.push_back(e["actions"]["event_action"].asString());
  // The failing record goes back behind the others, so it is sent four times in all while g1 to g3
  // each go once; the funnel queue behaves the same way.
  std::vector<std::string> want = {"bad", "g1", "g2", "g3", "bad", "bad", "bad"};
  EXPECT_EQ(ga4, want);
  EXPECT_EQ(funnel, want);
  std::string text = capture.Text();
  auto count = [&](const std::string& line) {
    size_t n = 0;
    // Searching again from one past each match counts every occurrence of the line.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("send ga4 fail in ga4 queue, retry is max, retcode = -1, Other###DownloadTime"), 2u);
  // A 503 from the analytics collector is reported as retcode 303.
  EXPECT_EQ(count("send funnel fail in funnel queue, retry is max, retcode = 303, ###"), 2u);
  EXPECT_TRUE(log->Ga4Queue().empty());
  EXPECT_TRUE(log->FunnelQueue().empty());
}

TEST(UserLogThread, FlowErrorsOpenTheFunnelSequenceAndOnlyTheFirstDocumentCarriesEntry) {
  Collectors c;
  Service svc;
  svc.Params();
  CSingleUserLog* log = svc.Start();
  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL019", false), 0);
  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL007", false), 0);
  CSingleUserLog::WaitThreadForExit();

  // Two flow errors give three documents: a CoreFuncStart at step 0 opens the sequence, then the
  // errors follow at steps 1 and 2.
  auto envelopes = c.Envelopes();
  ASSERT_EQ(envelopes.size(), 3u);
  struct Want {
    int step;
    const char* action;
  } want[] = {{0, "CoreFuncStart"}, {1, "DL019"}, {2, "DL007"}};
  for (size_t i = 0; i < 3; ++i) {
    const Json::Value& a = envelopes[i]["actions"];
    EXPECT_EQ(a["core_func_name"].asString(), "FlowError");
    EXPECT_EQ(a["func_step"].asInt(), want[i].step);
    EXPECT_EQ(a["event_action"].asString(), want[i].action);
    EXPECT_EQ(envelopes[i]["common"]["product"].asString(), "Vexlor Screen Recorder");
    EXPECT_EQ(envelopes[i]["common"]["pid"].asInt(), 3280);
    EXPECT_EQ(envelopes[i]["common"]["session_id"].asString().size(), 32u);
    EXPECT_EQ(envelopes[i]["common"]["session_id"], envelopes[0]["common"]["session_id"]);
    // Only the first document of the run has a "start" member, and its entry is "install".
    EXPECT_EQ(envelopes[i].isMember("start"), i == 0);
  }
  EXPECT_EQ(envelopes[0]["start"]["entry"].asString(), "install");
  for (const auto& r : c.sim.RequestsTo(kSimAnalyticsPath))
    EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
  auto hits = c.Hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].Param("ep.qv_label"), "DL019");
  EXPECT_EQ(hits[1].Param("ep.qv_label"), "DL007");

  // Many threads building the first documents of a run at once: one carries `entry`.
  svc.Restart();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 25; ++i)
        CSingleUserLog::Instance()->AddUserLog_funnel("", "Downloading", 2, "Download", "x", "null",
                                                      false, false);
    });
  for (auto& t : threads) t.join();
  int withEntry = 0;
  // Counts the queued payloads that carry "entry"; exactly one may, whichever thread was first.
  for (const auto& r : svc.Log()->FunnelQueue()) withEntry += Parse(r.payload).isMember("entry");
  EXPECT_EQ(withEntry, 1);
}

TEST(UserLogWaiting, CloseSendsTheFunnelEndsOnTheCallersThreadAndReturnsTheRealResult) {
  testutil::LogCapture capture;
  Collectors c;
  Service svc;
  svc.Params();
  CSingleUserLog* log = svc.Log();
  // Without a report library object a waiting call has nothing to wait for.
  EXPECT_EQ(log->AddUserLog("Other", "32bitStartupForbided", "", true), -1);
  EXPECT_EQ(log->AddUserLog_funnel("Keypoint", "Starting", 0, "CorePublicModule", "Close", "null", true, false), -1);

  svc.Start();
  // No error sequence open: only the hit, delivered before the call returns.
  EXPECT_EQ(log->AddUserLog("CrashRate", "Close", "close01", true), 0);
  ASSERT_EQ(c.Hits().size(), 1u);
  EXPECT_EQ(c.Hits()[0].Param("ep.qv_label"), "close01");
  EXPECT_EQ(c.sim.CountTo(kSimAnalyticsPath), 0u);

  // Both error sequences open: each end event, then the hit, all before the return.
  log->AddUserLog("Other", "FlowError", "DL019", false);
  log->AddUserLog("Other", "FlowErrorIsChToolKitErrorCode", "TK01", false);
  EXPECT_EQ(log->AddUserLog("CrashRate", "Close", "close02", true), 0);
  CSingleUserLog::WaitThreadForExit();  // the queued events too; waiting sends go on without the thread
  // A zero marks a sequence that has not been seen; r.sequence gives the simulator's arrival
  // order.
  long long endSeq[2] = {0, 0}, hitSeq = 0;
  for (const auto& r : c.sim.RequestsTo(kSimAnalyticsPath)) {
    Json::Value a = Parse(r.body)["actions"];
    if (a["event_action"].asString() != "CoreFuncEnd") continue;
    int which = a["core_func_name"].asString() == "FlowError" ? 0 : 1;
    EXPECT_EQ(endSeq[which], 0) << "one end event per sequence";
    endSeq[which] = r.sequence;
  }
  for (const auto& h : c.Hits())
    if (h.Param("ep.qv_label") == "close02") hitSeq = h.sequence;
  ASSERT_NE(endSeq[0], 0);
  ASSERT_NE(endSeq[1], 0);
  ASSERT_NE(hitSeq, 0);
  // The FlowError end event comes first, then the tool-kit end event, then the close hit.
  EXPECT_LT(endSeq[0], endSeq[1]);
  EXPECT_LT(endSeq[1], hitSeq);

  // A collector that refuses: three attempts, the last result, one line.
  c.ga4Status = [](const SimRequest&) { return 500; };
  c.analyticsStatus = [](const SimRequest&) { return 503; };
  size_t hitsBefore = c.Hits().size(), docsBefore = c.sim.CountTo(kSimAnalyticsPath);
  // With collectors that refuse, each waiting call makes three attempts and returns the last
  // result: -1 for the hit and 303 for the funnel document.
  EXPECT_EQ(log->AddUserLog("Other", "32bitStartupForbided", "", true), -1);
  EXPECT_EQ(log->AddUserLog_funnel("Keypoint", "Starting", 0, "CorePublicModule", "Close", "null", true, false), 303);
  EXPECT_EQ(c.Hits().size(), hitsBefore + 3);
  EXPECT_EQ(c.sim.CountTo(kSimAnalyticsPath), docsBefore + 3);
  EXPECT_TRUE(capture.Has("send ga4 fail, bWait = true, retry is max, retcode = -1, Other###32bitStartupForbided"));
  EXPECT_TRUE(capture.Has("send funnel fail, bWait = true, retry is max, retcode = 303, CorePublicModule###Close"));
}

TEST(UserLogRecord, NewAndEntryAcrossRuns) {
  Collectors c;
  Service svc;
  // Each run restarts in the same folders, sends two funnel events, waits for them, and then
  // clears the request record. The first envelope is returned so its is_new and entry can be
  // checked.
  auto runOnce = [&] {
    svc.Restart();
    svc.Params();
    CSingleUserLog* log = svc.Start();
    log->AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null", false, false);
    log->AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", 0, "Download", "CoreFuncStart", "null", false, false);
    CSingleUserLog::WaitThreadForExit();
    auto e = c.Envelopes();
    c.sim.ClearRequests();
    EXPECT_EQ(e.size(), 2u);
    if (e.size() == 2) {
      EXPECT_FALSE(e[1].isMember("start"));
    }
    return e.empty() ? Json::Value() : e[0];
  };
  std::string galog = svc.dir() + "/galog.json";

  Json::Value first = runOnce();  // the first run in the work folder
  EXPECT_EQ(first["common"]["is_new"].asInt(), 1);
  EXPECT_EQ(first["start"]["entry"].asString(), "install");
  EXPECT_EQ(Parse(testutil::ReadAll(galog))["version"].asString(), VX_VERSION_TEXT);

  // On a second run on the same day with the same version, is_new is 0 and the entry becomes
  // "icon".
  Json::Value again = runOnce();  // same day, same version
  EXPECT_EQ(again["common"]["is_new"].asInt(), 0);
  EXPECT_EQ(again["start"]["entry"].asString(), "icon");

  // A later day with a new program version: the record's day lies in the past, and the
  // program file carries another version.
  Json::Value record = Parse(testutil::ReadAll(galog));
  // One year less puts the recorded day in the past.
  record["year"] = record["year"].asInt() - 1;
  testutil::WriteAll(galog, Json::StyledWriter().write(record));
  // A 16-byte field holds the 15-character marker and a NUL; the version text that follows is
  // padded with NULs to 32 bytes (7 + 25).
  std::string newer(16, '\0');
  newer.replace(0, 15, "VX-FILE-VERSION");
  newer += std::string("1.0.0.7") + std::string(25, '\0');
  testutil::WriteAll(platform::ProgramPath(), "ELF....." + newer);
  Json::Value update = runOnce();
  EXPECT_EQ(update["common"]["is_new"].asInt(), 1);
  EXPECT_EQ(update["start"]["entry"].asString(), "update");
  EXPECT_EQ(update["common"]["tools_version"].asString(), "1.0.0.7");
  record = Parse(testutil::ReadAll(galog));
  EXPECT_EQ(record["version"].asString(), "1.0.0.7");
  // After the update run, the record's year is rewritten to the current local year.
  time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  EXPECT_EQ(record["year"].asInt(), lt.tm_year + 1900);
}

TEST(UserLogExit, TheExitDrainsTheQueuesAndEndsWhenTheCollectorNeverAnswers) {
  Collectors c;
  Service svc;
  svc.Params();
  // Draining: everything queued before the exit is delivered before it returns.
  CSingleUserLog* log = svc.Start();
  for (int i = 0; i < 5; ++i) {
    log->AddUserLog("Other", "DownloadTime", std::to_string(i).c_str(), false);
    log->AddUserLog_funnel("CoreFuncEvent", "Downloading", i, "Download", "x", "null", false, false);
  }
  EXPECT_TRUE(CSingleUserLog::WaitThreadForExit());
  EXPECT_FALSE(log->ThreadRunning());
  EXPECT_EQ(c.Hits().size(), 5u);
  EXPECT_EQ(c.sim.CountTo(kSimAnalyticsPath), 5u);

  // A collector that holds the hit until the simulator stops. The wait (shortened here)
  // runs out while the hit is held; the shutdown then leaves the library object to the
  // thread, which releases it once it has ended.
  svc.Restart();
  svc.Params();
  std::atomic<bool> held{false}, answered{false}, released{false};
  // The handler holds the hit until the simulator stops, marking when it took the hit and when it
  // answered.
  c.ga4Status = [&](const SimRequest&) {
    held = true;
    while (c.sim.SleepUnlessStopped(20)) {
    }
    answered = true;
    return 204;
  };
  HttpReportDelivery::Endpoints e;
  e.ga4Host = "127.0.0.1:" + std::to_string(c.sim.HttpsPort());
  // The destructor sets the flag, so the test can see when the last owner releases the delivery
  // object.
  struct Watched : HttpReportDelivery {
    Watched(const Endpoints& ep, std::atomic<bool>& flag)
        : HttpReportDelivery(ep, testutil::MakeTempDir("wd")), flag_(flag) {}
    ~Watched() override { flag_ = true; }
    std::atomic<bool>& flag_;
  };
  // A 50 ms exit wait, so the wait runs out while the hit is still held.
  log = svc.Start(std::make_shared<Watched>(e, released), 50);
  log->AddUserLog("Other", "DownloadTime", "held", false);
  ASSERT_TRUE(Eventually([&] { return held.load(); }));
  // WaitThreadForExit still returns true here, even though the thread keeps running.
  EXPECT_TRUE(CSingleUserLog::WaitThreadForExit());
  EXPECT_FALSE(answered.load()) << "the wait ended while the collector held the hit";
  EXPECT_TRUE(log->ThreadRunning());
  CSingleUserLog::Shutdown();
  EXPECT_FALSE(released.load()) << "not while the thread may still send";
  c.sim.Stop();  // the held hit ends; its retries find nobody listening
  // Once the simulator stops, the held hit ends and its retries fail, the thread ends, and only
  // then is the delivery object destroyed.
  ASSERT_TRUE(Eventually([&] { return !log->ThreadRunning(); }));
  EXPECT_TRUE(released.load());
  EXPECT_FALSE(log->HasDelivery());
}

TEST(UserLogExit, AutomaticRunModeStartsNoThreadAndSendsNothing) {
  Collectors c;
  Service svc;
  // AutoRun=1 in the program folder's config turns on the automatic run mode: no thread starts,
  // every add or send returns -99, and nothing reaches the simulator.
  testutil::WriteAll(platform::ProgramDir() + "/qv_downloader.cfg", "[Settings]\nAutoRun=1\n");
  svc.Params();
  CSingleUserLog* log = svc.Start();
  EXPECT_FALSE(log->ThreadRunning());
  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL019", false), -99);
  EXPECT_EQ(log->AddUserLog("CrashRate", "Close", "close01", true), -99);
  EXPECT_EQ(log->SendGa4Hit("Other", "FlowError", "DL019"), -99);
  EXPECT_TRUE(CSingleUserLog::WaitThreadForExit());
  EXPECT_TRUE(log->Ga4Queue().empty());
  EXPECT_TRUE(log->FunnelQueue().empty());
  EXPECT_EQ(c.sim.Requests().size(), 0u);
}

TEST(UserLogExit, WithoutALibraryObjectQueuedEventsAreTakenAndDropped) {
  Collectors c;
  Service svc;
  svc.Params();
  CSingleUserLog::Options o;
  // The factory returns an empty pointer. The thread still starts and takes the queued events, but
  // drops them; a non-waiting add still returns 0, while a waiting one returns -1.
  o.createDelivery = [] { return std::shared_ptr<ReportDelivery>(); };
  CSingleUserLog* log = CSingleUserLog::Start(o);
  EXPECT_TRUE(log->ThreadRunning());
  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL019", false), 0);
  EXPECT_EQ(log->AddUserLog("CrashRate", "Close", "close01", true), -1);
  EXPECT_TRUE(CSingleUserLog::WaitThreadForExit());
  EXPECT_FALSE(log->ThreadRunning());
  EXPECT_TRUE(log->Ga4Queue().empty());
  EXPECT_TRUE(log->FunnelQueue().empty());
  EXPECT_EQ(c.sim.Requests().size(), 0u);
}

TEST(MachineFacts, TheMacOfTheDefaultRouteElseTheFirstPhysicalInterface) {
  std::string root = testutil::MakeTempDir("net");
  std::string dev = root + "/devices", net = root + "/class";
  // Builds a fake device tree: each interface's real folder under devices/<bus> holds its type and
  // address, and class/<name> links to it.
  auto iface = [&](const std::string& name, const std::string& bus, const char* type, const char* mac) {
    std::string real = dev + "/" + bus + "/" + name;
    platform::CreateDirectories(real);
    platform::CreateDirectories(net);
    testutil::WriteAll(real + "/type", std::string(type) + "\n");
    testutil::WriteAll(real + "/address", std::string(mac) + "\n");
    EXPECT_EQ(symlink(real.c_str(), (net + "/" + name).c_str()), 0);
  };
  iface("br0", "virtual", "1", "02:00:00:00:00:01");
  iface("enp1s0", "pci0000:00", "1", "52:54:00:ab:cd:ef");
  iface("lo", "virtual", "772", "00:00:00:00:00:00");
  iface("wlp2s0", "pci0000:00", "1", "a4:5e:60:11:22:33");
  const std::string head = "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n";
  struct Case {
    std::string routes, want;
  } cases[] = {
      {head + "wlp2s0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\n", "A45E60112233"},
      {head + "wlp2s0\t0002A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\n", "525400ABCDEF"},
      {head + "../x\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\n", "525400ABCDEF"},
      {"", "525400ABCDEF"},
  };
  for (const auto& k : cases) EXPECT_EQ(weblog::machine::MacAddressFrom(net, k.routes), k.want) << k.routes;
  // Md5Hex returns the digest in lower-case hex, checked against the known MD5 digest of "abc".
  EXPECT_EQ(weblog::machine::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
