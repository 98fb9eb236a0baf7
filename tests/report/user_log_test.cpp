// Queueing of usage events and the funnel documents built for them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <thread>
#include <vector>

#include "report/FunnelDocument.h"
#include "report/SingleUserLog.h"
#include "TestUtil.h"
#include "platform/Paths.h"

using report::CSingleUserLog;
using report::IUserLogWindow;

namespace {

// Parses with JsonCpp and records a non-fatal failure with the parser's messages when the text is
// not JSON. The value returned is then whatever the reader left, so the checks that follow fail
// individually.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errs;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs;
  return v;
}

// Points the settings-file lookup at a fresh folder for the test's lifetime.
class ProgramFolder {
 public:
  // Each case starts from the service as a new process has it.
  ProgramFolder() : dir_(testutil::MakeTempDir("ulog")), program_(dir_ + "/vexlor_installer") {
    // Runs in the body, after both members are built, so the program path already points into the
    // fresh folder when the log starts over.
    CSingleUserLog::Instance()->Reset();
  }
  // The file is written into the same folder that program_ points the program path at.
  void WriteCfg(const std::string& text) { testutil::WriteAll(dir_ + "/qv_downloader.cfg", text); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  // Must stay declared after dir_, because members are initialised in declaration order and this
  // member's initialiser reads dir_.
  testutil::ScopedProgramPath program_;
};

// With AutoRun=1 in the settings, both entry points are expected to return -99 and to leave both
// queues at the sizes they had before the calls.
TEST(UserLog, AutomaticRunModeQueuesNothing) {
  ProgramFolder folder;
  folder.WriteCfg("[Settings]\nAutoRun=1\n");
  CSingleUserLog* log = CSingleUserLog::Instance();
  // The sizes are taken before the calls and compared afterwards, so the checks hold whatever the
  // queues held when the case began.
  size_t ga4 = log->Ga4Queue().size(), fun = log->FunnelQueue().size();
  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL019", false), -99);
  EXPECT_EQ(log->AddUserLog_funnel("CoreFuncEvent", "Downloading", 1, "Download", "DownStart", "null", false, false), -99);
  EXPECT_EQ(log->Ga4Queue().size(), ga4);
  EXPECT_EQ(log->FunnelQueue().size(), fun);
}

// Two flow errors should add three funnel documents: a step-0 CoreFuncStart that opens the
// sequence, then one per error with steps 1 and 2 and the error code as the action. The GA4 queue
// should gain only the two plain events.
TEST(UserLog, FlowErrorsOpenOneNumberedFunnelSequence) {
  ProgramFolder folder;
  CSingleUserLog* log = CSingleUserLog::Instance();
  log->SetReportParams(74, false, 3280, "1.0.0.0", "Vexlor Screen Recorder", "https://x/a.exe", folder.dir());
  size_t ga4 = log->Ga4Queue().size(), fun = log->FunnelQueue().size();

  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL019", false), 0);
  EXPECT_EQ(log->AddUserLog("Other", "FlowError", "DL007", false), 0);

  auto f = log->FunnelQueue();
  ASSERT_EQ(f.size(), fun + 3);
  struct Want { int step; const char* action; } want[] = {{0, "CoreFuncStart"}, {1, "DL019"}, {2, "DL007"}};
  for (size_t i = 0; i < 3; ++i) {
    // Indexes are offset by `fun`, so only the documents added by this case are read.
    Json::Value a = Parse(f[fun + i].payload)["actions"];
    EXPECT_EQ(a["core_func_name"].asString(), "FlowError");
    EXPECT_EQ(a["func_step"].asInt(), want[i].step);
    EXPECT_EQ(a["event_action"].asString(), want[i].action);
    EXPECT_EQ(a["event_category"].asString(), "Download");
    EXPECT_EQ(a["event_type"].asString(), "CoreFuncEvent");
  }
  auto g = log->Ga4Queue();
  ASSERT_EQ(g.size(), ga4 + 2);
  EXPECT_EQ(g[ga4].category, "Other");
  EXPECT_EQ(g[ga4].action, "FlowError");
  EXPECT_EQ(g[ga4].label, "DL019");
  EXPECT_EQ(g[ga4 + 1].label, "DL007");
}

// A null label is expected to become empty. The seven-argument form is expected to queue category
// "Other", action "SetPath" and label "lbl".
TEST(UserLog, NullTextsAreEmptyAndTheLongFormMapsItsArguments) {
  ProgramFolder folder;
  CSingleUserLog* log = CSingleUserLog::Instance();
  size_t ga4 = log->Ga4Queue().size();
  EXPECT_EQ(log->AddUserLog("Download", "1.Launch", nullptr, false), 0);
  EXPECT_EQ(log->AddUserLog(7, "SetPath", false, 9, "ignored", "lbl", "Other"), 0);
  auto g = log->Ga4Queue();
  ASSERT_EQ(g.size(), ga4 + 2);
  EXPECT_EQ(g[ga4].label, "");
  EXPECT_EQ(g[ga4 + 1].category, "Other");
  EXPECT_EQ(g[ga4 + 1].action, "SetPath");
  EXPECT_EQ(g[ga4 + 1].label, "lbl");
}

// Four threads each add 200 events, 4 × 200 = 800. An exact count catches any event lost to
// unsynchronised access to the queue.
TEST(UserLog, EventsFromManyThreadsAreAllQueued) {
  ProgramFolder folder;
  CSingleUserLog* log = CSingleUserLog::Instance();
  size_t ga4 = log->Ga4Queue().size();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([log] {
      for (int i = 0; i < 200; ++i) log->AddUserLog("Other", "DownloadSpeed", "1.00MB/s", false);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(log->Ga4Queue().size(), ga4 + 800);
}

// While a main window exists, documents carry the short code of its display language.
TEST(UserLog, FunnelDocumentsCarryTheWindowsLanguageCode) {
  // Only LanguageIndex varies; the loop below changes `index` before each call.
  struct Window : IUserLogWindow {
    int index = 0;
    std::string ProductVersion() const override { return "2.0.0.1"; }
    int LanguageIndex() const override { return index; }
    bool CrossEndFailed() const override { return false; }
  } window;
  ProgramFolder folder;
  CSingleUserLog* log = CSingleUserLog::Instance();
  log->SetMainWindow(&window);
  struct Case {
    int index;
    const char* code;
  } cases[] = {{0, "en"}, {1, "ja"}, {2, "zh-cn"}, {10, "zh-tw"}, {19, "cz"}, {20, "en"}, {-1, "en"}};
  for (const Case& c : cases) {
    window.index = c.index;
    size_t fun = log->FunnelQueue().size();
    EXPECT_EQ(log->AddUserLog_funnel("Keypoint", "", 0, "Download", "A", "null", false, false), 0);
    auto f = log->FunnelQueue();
    // When no document was added, the case moves on to the next index instead of reading past the
    // end of the copy.
    if (f.size() != fun + 1) {
      ADD_FAILURE() << "no document for index " << c.index;
      continue;
    }
    Json::Value d = Parse(f[fun].payload);
    EXPECT_EQ(d["tools_lang"].asString(), c.code) << c.index;
    EXPECT_EQ(d["product_version"].asString(), "2.0.0.1");
  }
  // The window is a local, so it is detached before returning; otherwise the singleton would keep
  // a pointer to it after the test.
  log->SetMainWindow(nullptr);
}

// BuildDocument is called directly. An empty event type should become "event", and core_func_name
// and func_step should appear only when a core name is set. kit_type is expected to be 0 without
// the kit downloader, 1 with it, and 2 with both kit and toolkit.
TEST(FunnelDocument, MembersFollowTheEvent) {
  report::funnel::Facts facts;
  facts.product = "Vexlor Screen Recorder";
  facts.toolsVersion = "1.0.0.0";
  facts.mainPid = 3280;
  struct Case {
    const char* eventType;
    const char* core;
    bool kit, toolkit;
    const char* wantType;
    int wantKit;
    bool wantCore;
  } cases[] = {
      {"CoreFuncEvent", "Downloading", false, false, "CoreFuncEvent", 0, true},
      {"", "Downloading", false, false, "event", 0, true},
      {"Keypoint", "", false, false, "Keypoint", 0, false},
      {"CoreFuncEvent", "FlowIsChToolKitError", true, true, "CoreFuncEvent", 2, true},
      {"CoreFuncEvent", "FlowError", true, false, "CoreFuncEvent", 1, true},
  };
  for (const Case& c : cases) {
    facts.kitDownloader = c.kit;
    report::funnel::Event e;
    e.eventType = c.eventType;
    e.coreFuncName = c.core;
    e.funcStep = 3;
    e.category = "Download";
    e.action = "A";
    e.label = "null";
    e.toolkit = c.toolkit;
    std::string text = report::funnel::BuildDocument(facts, e);
    Json::Value d = Parse(text);
    EXPECT_EQ(d["actions"]["event_type"].asString(), c.wantType);
    EXPECT_EQ(d["kit_type"].asInt(), c.wantKit);
    EXPECT_EQ(d["actions"].isMember("core_func_name"), c.wantCore);
    EXPECT_EQ(d["actions"].isMember("func_step"), c.wantCore);
    EXPECT_EQ(d["brand"].asString(), "PC");
    EXPECT_EQ(d["source_type"].asString(), "downloader");
    EXPECT_EQ(d["pid"].asInt(), 3280);
    EXPECT_FALSE(d.isMember("entry"));
    EXPECT_EQ(text.back(), '\n');
  }
}

// Error codes and product names can come from server answers: quotes, control
// characters and broken UTF-8 leave a document that still parses, with the text kept
// where it was valid.
TEST(FunnelDocument, OutsideTextsStayOneValidJsonValue) {
  report::funnel::Facts facts;
  // The product text holds quotes, a newline and a valid two-byte UTF-8 sequence, and all of it is
  // expected back unchanged.
  facts.product = "Vexlor \"Screen\"\n\xC3\xA9";
  report::funnel::Event e;
  e.category = "Download";
  e.action = "DL\"019\",\"x\":\"\xFF";
  Json::Value d = Parse(report::funnel::BuildDocument(facts, e));
  EXPECT_EQ(d["product"].asString(), "Vexlor \"Screen\"\n\xC3\xA9");
  // The lone invalid byte is expected to come back as U+FFFD encoded in UTF-8, with the rest of
  // the action kept.
  EXPECT_EQ(d["actions"]["event_action"].asString(), "DL\"019\",\"x\":\"\xEF\xBF\xBD");
  // An "x" member would mean the embedded quotes had closed the action string early.
  EXPECT_FALSE(d["actions"].isMember("x"));
}

TEST(FunnelDocument, DailyRecordDecidesNewAndEntry) {
  std::string dir = testutil::MakeTempDir("galog");
  std::string path = report::funnel::RecordPath(dir);
  // First start ever: new today, first document "install", then the version is kept.
  EXPECT_TRUE(report::funnel::DailyCheck(path));
  // The first EntryCheck, with no version stored, is expected to report "install" and store the
  // version.
  EXPECT_STREQ(report::funnel::EntryName(report::funnel::EntryCheck(path, "1.0.0.0")), "install");
  // Same day, same version.
  EXPECT_FALSE(report::funnel::DailyCheck(path));
  EXPECT_STREQ(report::funnel::EntryName(report::funnel::EntryCheck(path, "1.0.0.0")), "icon");
  // A new program version.
  EXPECT_STREQ(report::funnel::EntryName(report::funnel::EntryCheck(path, "1.0.0.1")), "update");
  Json::Value v = Parse(testutil::ReadAll(path));
  EXPECT_EQ(v["version"].asString(), "1.0.0.1");
  EXPECT_TRUE(v.isMember("year"));
  // An older record day counts as a new day and keeps the version.
  v["year"] = 2001;
  testutil::WriteAll(path, Json::StyledWriter().write(v));
  EXPECT_TRUE(report::funnel::DailyCheck(path));
  EXPECT_EQ(Parse(testutil::ReadAll(path))["version"].asString(), "1.0.0.1");
  // An unparsable record is rewritten.
  testutil::WriteAll(path, "{not json");
  EXPECT_TRUE(report::funnel::DailyCheck(path));
  EXPECT_STREQ(report::funnel::EntryName(report::funnel::EntryCheck(path, "1.0.0.1")), "install");
}

// According to these cases, a token exists only when an underscore is later followed by a dot, and
// the token is the text between them. Without a dot after the underscore ("setup_x9", "a.b_c") or
// without any underscore, the result is empty.
TEST(UserLog, CrossEndToken) {
  struct Case { const char* name; const char* token; } cases[] = {
      {"vexlor_installer_ab12.exe", "ab12"},
      {"setup_x9", ""},
      {"setup.exe", ""},
      {"a.b_c", ""},
      {"vexlor_installer_77.bin", "77"},
  };
  for (const Case& c : cases) EXPECT_EQ(CSingleUserLog::CrossEndToken(c.name), c.token) << c.name;
}

}  // namespace
