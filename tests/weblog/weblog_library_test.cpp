// The reporting library as other programs see it: loaded with dlopen, its three exports
// resolved by name, every operation's request against the simulator.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopProxySettings.h"
#include "MakerSim.h"
#include "TestUtil.h"
#include "TinyProxy.h"
#include "platform/Registry.h"
#include "weblog/IWebLog.h"
#include "weblog/MachineFacts.h"

namespace {

using CreateFn = IWebLog* (*)();
using DestroyFn = void (*)(IWebLog*);
using NsisFn = int32_t (*)(int32_t, int32_t, int32_t, int32_t);

const char kKey[] = "SOFTWARE\\GuidGuidold";
const platform::Hive kMachine = platform::Hive::LocalMachine;

using testutil::Eventually;

// The desktop's proxy settings of this process are its own, in memory, never the user's.
const testutil::ScopedEnv g_privateDesktopSettings("GSETTINGS_BACKEND", "memory");

Json::Value Parse(const std::string& text) { return testutil::ParseJson(text); }

SimReply Answer(int status, const std::string& body) {
  SimReply r;
  r.status = status;
  r.body = body;
  return r;
}

// The library loaded by name, one object of it pointed at the simulator's services, a
// program folder, a working folder and a registry store of the test's own.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(VX_WEBLOG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_ = reinterpret_cast<CreateFn>(dlsym(handle_, "CreateExportObj"));
    destroy_ = reinterpret_cast<DestroyFn>(dlsym(handle_, "DestroyExportObj"));
    nsis_ = reinterpret_cast<NsisFn>(dlsym(handle_, "NSISLog"));
    ASSERT_TRUE(create_ && destroy_ && nsis_);
    ASSERT_TRUE(sim_.Start());
    ServeGa4Collector(sim_);
    ServeAnalyticsCollector(sim_, [this](const SimRequest&) { return analyticsStatus_.load(); });
    ServeWeblogServices(sim_);
    settings_ = SimWeblogSettings(sim_);
    settings_["Ga4Host"] = "127.0.0.1:" + std::to_string(sim_.HttpsPort());
    settings_["AnalyticsCollector"] = sim_.HttpsUrl("");
    settings_["AnalyticsTestCollector"] = sim_.HttpsUrl("");
    settings_["ExtraCaBundle"] = sim_.CaFile();
    settings_["WorkingFolder"] = work_;
    settings_["ProgramFolder"] = work_;
    settings_["RegistryFolder"] = registryDir_;
    log_ = Create();
    ASSERT_NE(log_, nullptr);
  }
  void TearDown() override {
    if (destroy_) destroy_(log_);
    sim_.Stop();
    // The registry store is the process's: later objects use the library's own place.
    if (create_) {
      IWebLog* reset = create_();
      reset->SetSetting("RegistryFolder", "");
      destroy_(reset);
    }
    if (handle_) dlclose(handle_);
  }

  // An object of the library pointed at the simulator: every setting names it, so that
  // nothing of the library's own deployment is contacted.
  IWebLog* Create() {
    IWebLog* log = create_();
    if (!log) return nullptr;
    for (const auto& kv : settings_) EXPECT_EQ(log->SetSetting(kv.first.c_str(), kv.second.c_str()), 0) << kv.first;
    return log;
  }

  // A stored identity in the registry store the library uses.
  void StoreIdentity(const std::string& guid, const std::string& user) {
    ASSERT_TRUE(platform::Registry::SetString(kMachine, kKey, "guid", guid));
    ASSERT_TRUE(platform::Registry::SetString(kMachine, kKey, "user_id", user));
  }
  std::string Stored(const char* name) {
    std::string v;
    platform::Registry::GetString(kMachine, kKey, name, v);
    return v;
  }
  void Identify() {
    const char *g = nullptr, *u = nullptr;
    ASSERT_EQ(log_->InitUserIdentity(&g, &u), 0);
  }
  SimRequest Last(const std::string& path) {
    auto r = sim_.RequestsTo(path);
    EXPECT_FALSE(r.empty()) << path;
    return r.empty() ? SimRequest() : r.back();
  }

  void* handle_ = nullptr;
  CreateFn create_ = nullptr;
  DestroyFn destroy_ = nullptr;
  NsisFn nsis_ = nullptr;
  MakerSim sim_;
  std::atomic<int> analyticsStatus_{200};
  std::string work_ = testutil::MakeTempDir("weblog");
  std::string registryDir_ = testutil::MakeTempDir("wlreg");
  testutil::ScopedRegistry registry_{registryDir_};
  std::map<std::string, std::string> settings_;
  IWebLog* log_ = nullptr;
};

TEST_F(Library, ExportsOnlyItsThreeEntryPointsUnderOneVersion) {
  std::istringstream symbols(testutil::CommandOutput("nm -D --defined-only '" + std::string(VX_WEBLOG_LIBRARY) + "'"));
  std::set<std::string> names;
  for (std::string l; std::getline(symbols, l);) names.insert(l.substr(l.rfind(' ') + 1));
  std::set<std::string> want = {"CreateExportObj@@VXWEBLOG_1", "DestroyExportObj@@VXWEBLOG_1",
                                "NSISLog@@VXWEBLOG_1", "VXWEBLOG_1"};
  EXPECT_EQ(names, want);
  destroy_(nullptr);  // ignored
  EXPECT_EQ(log_->SetSetting("NoSuchSetting", "x"), -1);
  EXPECT_EQ(log_->SetSetting(nullptr, "x"), -1);
}

// A setting names a service for its own object only: another object keeps its own.
TEST_F(Library, ASettingOverridesForItsObjectOnly) {
  IWebLog* other = Create();
  ASSERT_EQ(log_->SetSetting("LogService", ("http://127.0.0.1:" + std::to_string(RefusedPort())).c_str()), 0);
  const char* answer = nullptr;
  EXPECT_EQ(log_->QueryTools(&answer, 5, 1), -1);
  EXPECT_EQ(other->QueryTools(&answer, 5, 1), 0);
  EXPECT_EQ(sim_.CountTo("/QueryTools"), 1u);
  destroy_(other);
}

// Every GET of the log service: path, query (values percent-encoded, integers "%08d"),
// the header block; and the calls that must not send anything.
TEST_F(Library, TheLogServiceRequestsCarryTheirValuesEncoded) {
  Identify();  // first run: user id "1001", location looked up
  sim_.ClearRequests();
  const char* answer = nullptr;
  // A value holding the query's own separators, a percent sign and non-ASCII text.
  const std::string data = "a&b=c d 100% Gr\xC3\xBC\xC3\x9F" "e";
  EXPECT_EQ(log_->SendUserLog(10201, 1, data.c_str(), 5, 1, 74, "1.2", "x@y.z", 3, 4), 0);
  EXPECT_EQ(log_->QueryTools(&answer, 5, 1), 0);
  EXPECT_STREQ(answer, "<Tools><Tool id=\"1\"/></Tools>");
  EXPECT_EQ(log_->QueryDownloader(&answer, 5, 1, 74), 0);
  EXPECT_STREQ(answer, "<Downloader><Site_id>74</Site_id></Downloader>");
  EXPECT_EQ(log_->ReportLog(5, "x@y.z", "hello world/\xC3\xA4~", "u 1"), 0);
  struct Want {
    const char* path;
    std::string query;
  } want[] = {
      {"/AddUserLog",
       "USER_ID=1001&OP_ID=00010201&SoftWareID=00000005&RegEmail=x%40y.z&UseTime=&Location=United%20States"
       "&City=San%20Francisco&OutIP=203.0.113.7&LanguageId=00000001&Result=00000001&ResultData=a%26b%3Dc%20d%20100%25%20Gr%C3%BC%C3%9Fe"
       "&SiteID=00000074&CurVersion=1.2&ActivityID=00000003&VersionID=00000004"},
      {"/QueryTools", "LanguageId=00000001&SoftWareID=00000005"},
      {"/QueryDownloader", "LanguageId=00000001&SoftWareID=00000005&SiteID=00000074"},
      {"/ReportLog",
       "USER_ID=1001&SoftWareID=00000005&Email=x%40y.z&OutIP=203.0.113.7&Content=hello+world%2F%C3%A4~"
       "&UploadID=u%201"},
  };
  auto all = sim_.Requests();
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].method, "GET");
    EXPECT_EQ(all[i].path, want[i].path);
    EXPECT_EQ(all[i].query, want[i].query);
    EXPECT_EQ(all[i].Header("Accept"), "*/*");
    EXPECT_EQ(all[i].Header("Accept-Language"), "zh-cn");
    EXPECT_EQ(all[i].Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(all[i].Header("User-Agent"),
              "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; MyIE2; .NET CLR 1.1.4322)");
  }
  EXPECT_EQ(all[0].Param("ResultData"), data);
  EXPECT_FALSE(all[0].HasParam("b")) << "a value never adds a parameter";

  // Ids of 0 send nothing.
  sim_.ClearRequests();
  EXPECT_EQ(log_->QueryTools(&answer, 5, 0), -1);
  EXPECT_EQ(log_->QueryTools(&answer, 0, 1), -1);
  EXPECT_EQ(log_->QueryDownloader(&answer, 5, 1, 0), -1);
  EXPECT_EQ(log_->SendUserLog(0, 1, "", 5, 1, 74, "", "", 0, 0), -1);
  EXPECT_EQ(log_->SendUserLog(10201, 1, "", 0, 1, 74, "", "", 0, 0), -1);
  EXPECT_EQ(log_->ReportLog(0, "", "x", ""), -1);
  EXPECT_EQ(sim_.Requests().size(), 0u);

  // An empty answer or another status is a failure; a query is tried three times.
  sim_.SetAnswer("GET", "/AddUserLog", Answer(200, ""));
  EXPECT_EQ(log_->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0), -1);
  sim_.SetAnswer("GET", "/QueryTools", Answer(500, "busy"));
  answer = "untouched";
  EXPECT_EQ(log_->QueryTools(&answer, 5, 1), -1);
  EXPECT_STREQ(answer, "untouched");
  EXPECT_EQ(sim_.CountTo("/QueryTools"), 3u);
  // A body past the cap is refused, not cut.
  sim_.SetAnswer("GET", "/QueryDownloader", Answer(200, std::string(256 * 1024 + 1, 'x')));
  EXPECT_EQ(log_->QueryDownloader(&answer, 5, 1, 74), -1);
}

TEST_F(Library, UseTimeIsTheWholeSecondsSinceCreationAtOperation10202) {
  auto made = std::chrono::steady_clock::now();
  Identify();
  EXPECT_EQ(log_->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0), 0);
  EXPECT_EQ(Last("/AddUserLog").Param("UseTime"), "") << "nothing before 10202";
  // The use time counts whole seconds of the steady clock: wait for the first to pass.
  ASSERT_TRUE(Eventually([&] { return std::chrono::steady_clock::now() - made >= std::chrono::seconds(1); }));
  EXPECT_EQ(log_->SendUserLog(10202, 1, "", 5, 1, 74, "", "", 0, 0), 0);
  auto after = std::chrono::steady_clock::now();
  long long sent = std::stoll(Last("/AddUserLog").Param("UseTime"));
  EXPECT_GE(sent, 1);
  EXPECT_LE(sent, std::chrono::duration_cast<std::chrono::seconds>(after - made).count());
  EXPECT_EQ(log_->SendUserLog(10203, 1, "", 5, 1, 74, "", "", 0, 0), 0);
  EXPECT_EQ(Last("/AddUserLog").Param("UseTime"), std::to_string(sent)) << "kept for later operations";
}

TEST_F(Library, FeedbackAndVersion1HitsPostTheirFormsAndReadTheAnswers) {
  EXPECT_EQ(log_->SubmitFeedback(7, "1.0", "x@y.z", "Hi there", "a&b", "L1"), 0);
  SimRequest f = Last(kSimFeedbackPath);
  EXPECT_EQ(f.method, "POST");
  EXPECT_TRUE(f.tls);
  EXPECT_EQ(f.body, "product_id=00000007&useremail=x%40y.z&content=a%26b&log_id=L1&version=1.0&subject=Hi%20there");
  EXPECT_EQ(f.FormField("content"), "a&b");
  struct Case {
    int status;
    std::string body;
    int result;
  } feedback[] = {{200, "{\"status\":200}", 0}, {200, "{\"status\":500}", -1}, {500, "{\"status\":200}", -1}};
  for (const auto& k : feedback) {
    sim_.SetAnswer("POST", kSimFeedbackPath, Answer(k.status, k.body));
    EXPECT_EQ(log_->SubmitFeedback(7, "1.0", "", "", "x", ""), k.result) << k.body;
  }
  size_t posts = sim_.CountTo(kSimFeedbackPath);
  EXPECT_EQ(log_->SubmitFeedback(0, "1.0", "", "", "x", ""), -1);
  EXPECT_EQ(log_->SubmitFeedback(7, "1.0", "", "", nullptr, ""), -1);
  EXPECT_EQ(sim_.CountTo(kSimFeedbackPath), posts);

  EXPECT_EQ(log_->SendEventHit("UA-1-1", "App", "1.0", "Cat", "Act", "", "&cd1=x"), 0);
  SimRequest v1 = Last(kSimAnalyticsPath);
  EXPECT_FALSE(v1.tls);
  EXPECT_EQ(v1.body, "v=1&tid=UA-1-1&cid=" + weblog::machine::ClientId() +
                         "&t=event&ec=Cat&ea=Act&el=&an=App&av=1.0&cd1=x");
  size_t hits = sim_.CountTo(kSimAnalyticsPath);
  EXPECT_EQ(log_->SendEventHit("UA-1-1", "App", "1.0", "Cat", "Act", "l", ""), -2);
  EXPECT_EQ(log_->SendEventHit("UA-1-1", "App", "1.0", nullptr, "Act", "l", "&x=1"), -2);
  EXPECT_EQ(sim_.CountTo(kSimAnalyticsPath), hits);
  sim_.SetAnswer("POST", kSimAnalyticsPath, Answer(200, "not an image"));
  EXPECT_EQ(log_->SendEventHit("UA-1-1", "App", "1.0", "Cat", "Act", "l", "&x=1"), -3);
  sim_.SetAnswer("POST", kSimAnalyticsPath, Answer(503, "GIF89a"));
  EXPECT_EQ(log_->SendEventHit("UA-1-1", "App", "1.0", "Cat", "Act", "l", "&x=1"), -1);
}

TEST_F(Library, TheAnalyticsEnvelopeHoldsDefaultsAndOnlyTheSectionsAskedFor) {
  ASSERT_EQ(log_->SoftDataReport("{}"), 0);
  ASSERT_EQ(log_->SoftDataReport("{\"entry\":\"install\",\"pid\":3280,\"is_vip\":true}"), 0);
  ASSERT_EQ(log_->SoftDataReport("{\"monitor_type\":\"crash\"}"), 0);
  ASSERT_EQ(log_->SoftDataReport("not json"), 0);
  auto sent = sim_.RequestsTo(kSimAnalyticsPath);
  ASSERT_EQ(sent.size(), 4u);
  Json::Value e = Parse(sent[0].body);
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json; charset=utf-8");
  const Json::Value& c = e["common"];
  for (const char* k : {"brand", "model", "channel", "product", "product_version", "email", "phone",
                        "tools_version", "tools_lang", "kit_type", "mac"})
    EXPECT_EQ(c[k], Json::Value("")) << k;
  for (const char* k : {"pid", "is_new"}) EXPECT_EQ(c[k], Json::Value(0)) << k;
  for (const char* k : {"is_vip", "is_login", "cross_end_id", "source_type"}) EXPECT_TRUE(c[k].isNull()) << k;
  EXPECT_EQ(c["os"], "Win");
  EXPECT_EQ(c["os_version"].asString(), weblog::machine::OsVersionText());
  EXPECT_EQ(c["uid"].asString(), weblog::machine::MachineUid());
  EXPECT_TRUE(testutil::HasShape(c["session_id"].asString(), "XXXXXXXXXXXXxxxxXXXXXXXXXXXXXXXX")) << c["session_id"];
  EXPECT_TRUE(e["actions"].isNull());
  EXPECT_FALSE(e.isMember("start"));
  EXPECT_FALSE(e.isMember("monitor"));
  EXPECT_TRUE(e["ts"].isInt64());

  Json::Value withEntry = Parse(sent[1].body);
  EXPECT_EQ(withEntry["start"], Parse("{\"entry\":\"install\"}"));
  EXPECT_EQ(withEntry["common"]["pid"], 3280);
  EXPECT_EQ(withEntry["common"]["is_vip"], true);
  EXPECT_FALSE(withEntry.isMember("monitor"));

  Json::Value monitor = Parse(sent[2].body);
  EXPECT_FALSE(monitor.isMember("start"));
  EXPECT_EQ(monitor["monitor"],
            Parse("{\"monitor_type\":\"crash\",\"guid\":\"\",\"param\":{\"start_time\":0,\"error_time\":0,"
                  "\"line_id\":0,\"error_code\":\"\",\"total_memory\":\"\",\"remain_memory\":\"\","
                  "\"ext\":{\"parent_pid\":0,\"pid\":0,\"ext_others\":\"\"},\"user_ext\":\"\"}}"));
  EXPECT_EQ(Parse(sent[3].body)["common"], c) << "text that is not JSON counts as {}";
  for (const auto& r : sent)
    EXPECT_EQ(Parse(r.body)["common"]["session_id"], c["session_id"]) << "one run identifier";

  analyticsStatus_ = 204;
  EXPECT_EQ(log_->SoftDataReport("{}"), 4);
  analyticsStatus_ = 200;
  testutil::WriteAll(work_ + "/test", "");
  EXPECT_EQ(log_->SoftDataReport("{}"), 0);
  EXPECT_EQ(sim_.CountTo(kSimAnalyticsTestPath), 1u);
}

// Identity: first run, stored identity with an empty answer, stored identity with a user
// id, stored identity the service cannot confirm.
TEST_F(Library, TheIdentityIsMadeOrConfirmedThroughTheLogService) {
  const std::string guidForm = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
  const char *guid = nullptr, *user = nullptr;
  ASSERT_EQ(log_->InitUserIdentity(&guid, &user), 0);
  EXPECT_TRUE(testutil::HasShape(guid, guidForm)) << guid;
  EXPECT_STREQ(user, "1001");
  EXPECT_EQ(Stored("guid"), guid);
  EXPECT_EQ(Stored("user_id"), "1001");
  EXPECT_EQ(sim_.CountTo("/QueryUser"), 0u);
  EXPECT_EQ(sim_.CountTo("/csv"), 1u);
  EXPECT_EQ(sim_.CountTo(kSimServiceAddressPath), 1u);

  struct Case {
    int status;
    std::string answer;
    int result;
    std::string wantUser, storedUser;
  } cases[] = {
      {200, "", 0, "1001", "1001"},
      {200, "52817\r\n", 0, "52817", "777"},
      // Unconfirmed: the new object knows no identity and says so with empty values.
      {503, "", 0, "", "777"},
  };
  const std::string stored = "0A1B2C3D-0000-4000-8000-00000000ABCD";
  for (const auto& k : cases) {
    IWebLog* fresh = Create();
    StoreIdentity(stored, "777");
    sim_.ClearRequests();
    sim_.SetAnswer("GET", "/QueryUser", Answer(k.status, k.answer));
    guid = user = "untouched";
    EXPECT_EQ(fresh->InitUserIdentity(&guid, &user), k.result) << k.answer;
    EXPECT_EQ(Last("/QueryUser").Param("guid"), stored);
    const bool confirmed = k.status == 200;
    EXPECT_EQ(sim_.CountTo("/QueryUser"), confirmed ? 1u : 3u) << "one attempt of three requests";
    EXPECT_EQ(sim_.CountTo(kSimServiceAddressPath), 1u);
    if (confirmed) {
      EXPECT_EQ(guid, stored);
      EXPECT_EQ(user, k.wantUser);
    } else {
      EXPECT_STREQ(guid, "");
      EXPECT_STREQ(user, "");
      EXPECT_EQ(fresh->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0), -1) << "no identity, no log";
    }
    EXPECT_EQ(Stored("guid"), stored);
    EXPECT_EQ(Stored("user_id"), k.storedUser);
    destroy_(fresh);
  }
}

// The service-address file names the log service; a file that names none leaves the
// default. A location answer without "success" is asked again; one that is not the
// expected CSV leaves the fields empty.
TEST_F(Library, TheServiceAddressFileAndTheLocationAnswers) {
  log_->SetSetting("LogService", ("http://127.0.0.1:" + std::to_string(RefusedPort())).c_str());
  Identify();
  EXPECT_EQ(log_->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0), 0) << "the file's address";
  sim_.SetAnswer("GET", kSimServiceAddressPath, Answer(200, "no address here"));
  Identify();
  EXPECT_EQ(log_->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0), -1) << "the default again";

  struct Case {
    std::vector<std::string> answers;
    size_t requests;
    std::string country, ip;
  } cases[] = {
      {{"fail,private range", "fail,x", kSimLocationAnswer}, 3, "United States", "203.0.113.7"},
      {{"success,but,not,the,csv"}, 1, "", ""},
      {{"fail"}, 5, "", ""},
  };
  log_->SetSetting("LogService", sim_.HttpUrl("").c_str());
  sim_.SetAnswer("GET", kSimServiceAddressPath, Answer(200, sim_.HttpUrl("")));
  for (const auto& k : cases) {
    auto next = std::make_shared<std::atomic<size_t>>(0);
    auto answers = k.answers;
    sim_.Handle("GET", "/csv", [next, answers](const SimRequest&) {
      size_t i = (*next)++;
      return Answer(200, answers[std::min(i, answers.size() - 1)]);
    });
    IWebLog* fresh = Create();
    sim_.ClearRequests();
    EXPECT_EQ(fresh->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0), -1) << "no identity yet";
    const char *g = nullptr, *u = nullptr;
    platform::Registry::DeleteValue(kMachine, kKey, "guid");
    ASSERT_EQ(fresh->InitUserIdentity(&g, &u), 0);
    EXPECT_EQ(sim_.CountTo("/csv"), k.requests);
    ASSERT_EQ(fresh->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0), 0);
    SimRequest r = Last("/AddUserLog");
    EXPECT_EQ(r.Param("Location"), k.country);
    EXPECT_EQ(r.Param("OutIP"), k.ip);
    destroy_(fresh);
  }
}

// The desktop's proxy settings route the library's requests, its GETs and its POSTs in the
// clear and through tunnels, only while the host lets the library read them ("DesktopProxy"
// 1, as the program does); otherwise they go as the environment says, here direct. A
// proxy named in "proxy.txt" still carries the POSTs before the desktop's. Each proxy
// connects to the simulator from an address of its own, which tells who carried what.
TEST_F(Library, TheDesktopsProxyRoutesTheRequestsOnlyWhileTheHostLetsIt) {
  if (TinyProxy::Binary().empty()) GTEST_SKIP() << "tinyproxy is missing (scripts/install-deps.sh installs tinyproxy-bin)";
  TinyProxy desktopProxy, fileProxy;
  ASSERT_TRUE(desktopProxy.Start("", "", "127.0.0.2")) << desktopProxy.Error();
  ASSERT_TRUE(fileProxy.Start("", "", "127.0.0.3")) << fileProxy.Error();
  const auto env = testutil::ProxyEnvironment({}, "");
  testutil::DesktopProxySettings desktop;
  desktop.Manual(desktopProxy.Port(), {});
  // The setting is the process's: put back as the library starts.
  struct Off {
    IWebLog* log;
    ~Off() { log->SetSetting("DesktopProxy", "0"); }
  } off{log_};
  Identify();
  struct Case {
    const char* what;
    const char* setting;  // "DesktopProxy"; nullptr: not set
    bool proxyFile;
    const char* getsFrom;
    const char* postsFrom;
  };
  const Case cases[] = {
      {"the host says nothing", nullptr, false, "127.0.0.1", "127.0.0.1"},
      {"the host lets it", "1", false, "127.0.0.2", "127.0.0.2"},
      {"the host turns it off", "0", false, "127.0.0.1", "127.0.0.1"},
      // Last: a proxy named in the file stays with the object.
      {"the host lets it, and a proxy file", "1", true, "127.0.0.2", "127.0.0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setting) {
      ASSERT_EQ(log_->SetSetting("DesktopProxy", c.setting), 0);
    }
    if (c.proxyFile) testutil::WriteAll(work_ + "/proxy.txt", "http://" + fileProxy.HostAndPort() + "\n");
    sim_.ClearRequests();
    const char* answer = nullptr;
    EXPECT_EQ(log_->QueryTools(&answer, 5, 1), 0);
    EXPECT_EQ(log_->SendEventHit("UA-1-1", "App", "1.0", "Cat", "Act", "", "&cd1=x"), 0);
    EXPECT_EQ(log_->SendGA4Event("&tid=G-V7XQ2K9LMR&en=x"), 0);
    EXPECT_EQ(log_->SoftDataReport("{}"), 0);
    const std::vector<SimRequest> received = sim_.Requests();
    EXPECT_EQ(received.size(), 4u);
    for (const SimRequest& r : received) {
      EXPECT_EQ(r.peer, r.method == "GET" ? c.getsFrom : c.postsFrom)
          << (r.tls ? "https " : "http ") << r.method << " " << r.path;
    }
  }
}

// The analytics report and the GA4 hit from two threads at once on one object, while a
// third thread sets up the identity: the cached uid, run identifier and identity are
// filled once (the thread sanitizer build shows any race).
TEST_F(Library, ConcurrentReportsShareOneIdentityFill) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 5; ++i) failures += log_->SoftDataReport("{}") != 0;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 5; ++i) failures += log_->SendGA4Event("&tid=G-V7XQ2K9LMR&en=x") != 0;
  });
  threads.emplace_back([&] {
    const char *g = nullptr, *u = nullptr;
    failures += log_->InitUserIdentity(&g, &u) != 0;
    for (int i = 0; i < 3; ++i) failures += log_->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0) != 0;
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> uids, sessions;
  for (const auto& r : sim_.RequestsTo(kSimAnalyticsPath)) {
    Json::Value e = Parse(r.body);
    uids.insert(e["common"]["uid"].asString());
    sessions.insert(e["common"]["session_id"].asString());
  }
  EXPECT_EQ(uids.size(), 1u);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sim_.CountTo("/csv"), 1u) << "one location lookup";
  EXPECT_EQ(sim_.CountTo(kSimGa4Path), 5u);
}

}  // namespace
