// Whole install attempts through the headless main window: the maker-services simulator
// answers the download information and hosts the installer, the install worker
// downloads, checks and runs it as a real process, and the product starts at the end.
// Each end state of an attempt is reached with its messages, events, funnel steps and
// log lines in order. The native test installer stands in as the runner of a signed
// Windows image; the last test runs the real Windows installer and product under wine.
#include <gtest/gtest.h>
#include <json/json.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common/CAlientWnd.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/WorkerThreads.h"
#include "Common/wWinMain.h"
#include "ChosenFilesystems.h"
#include "DesktopProxySettings.h"
#include "MakerSim.h"
#include "PeFixture.h"
#include "SessionBus.h"
#include "TestUtil.h"
#include "TinyProxy.h"
#include "WineFixture.h"
#include "config/Configure.h"
#include "download/DownLoadImpl.h"
#include "flow/FlowCatalogue.h"
#include "install/Failures.h"
#include "log/DiagnosticLog.h"
#include "package/DeploymentSettings.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"
#include "platform/IniFile.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "report/HttpReportDelivery.h"
#include "report/SingleUserLog.h"
#include "system/ProcessControl.h"
#include "system/Spawn.h"
#include "system/Shell.h"
#include "system/WindowsRunner.h"
#include "uikit/HeadlessHost.h"
#include "uikit/MessageLoop.h"
#include "winprogs/TestPrograms.h"

using common::CAlientWnd;
using common::InstallUIMainWnd;
using common::SingleInstanceMutexClosed;
using common::WorkerThreadSlots;
using common::WorkFolderFor;
using flow::WM_CLEAR_APP_DATA;
using flow::WM_DOWNLOAD_FAILED;
using flow::WM_INSTALL_FAILED;
using flow::WM_INSTALL_FINISHED;
using flow::WM_PACKAGE_SAVED;
using flow::WM_PRODUCT_NOT_STARTED;
using flow::WM_SETUP_STARTED;
using flow::WM_SETUP_TIMEOUT;
using flow::WM_SIGNATURE_FAILED;
using flow::WM_VERIFY_STARTED;
using install::InstallerFailure;
using install::InstallerFailureFlowError;
using report::CSingleUserLog;
using report::HttpReportDelivery;
using report::ReportDelivery;

namespace {

const char kInstallerPath[] = "/downloads/extra/VexlorScreenRecorder_setup.exe";
// The product the test installer installs and the service names, with a name of this test
// program's own: the running-product check searches the whole system by name, and a
// product one test started may still be running while a test in another program checks.
const std::string kProduct = "VexlorFlowProduct" + std::to_string(getpid()) + ".exe";

using testutil::Eventually;

// The desktop's proxy settings of this process are its own, in memory, never the user's.
const testutil::ScopedEnv g_privateDesktopSettings("GSETTINGS_BACKEND", "memory");

class RecordingShell : public FuntionImpl::IShell {
 public:
  int Open(const std::string& target, int& lastError) override { return Add("open " + target, lastError); }
  int RevealFile(const std::string& path, int& lastError) override {
    return Add("reveal " + path, lastError);
  }
  int StartThroughFileManager(const std::string& quotedPath, int& lastError) override {
    const int result = Add("start " + quotedPath, lastError);
    lastError = startError_.load();
    return result;
  }
  // Starts through the file manager fail with this error from now on (0: they succeed).
  void FailStarts(int error) { startError_ = error; }
  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  int Add(const std::string& call, int& lastError) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    lastError = 0;
    return 42;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::atomic<int> startError_{0};
};

// What the window received from the worker, on the loop's thread.
struct WindowRecord {
  std::vector<std::pair<uint32_t, uintptr_t>> messages;
  std::vector<int> boxes;
  std::string pathBox;  // the settings page's install path when the attempt ended
  bool failurePage = false;  // the failure page's texts showed once the attempt's end was handled
  // The box that says the product is running refuses the attempt before it starts: no
  // end message follows it, and the window stays open.
  bool RefusedAsRunning() const {
    for (int box : boxes)
      if (box == 3) return true;
    return false;
  }
  bool EndSeen() const {
    if (RefusedAsRunning()) return true;
    for (const auto& m : messages)
      if (m.first == WM_DOWNLOAD_FAILED || m.first == WM_PACKAGE_SAVED || m.first == WM_SETUP_TIMEOUT ||
          m.first == WM_INSTALL_FINISHED || m.first == WM_SIGNATURE_FAILED || m.first == WM_INSTALL_FAILED)
        return true;
    return false;
  }
};

class TestWindow : public InstallUIMainWnd {
 public:
  TestWindow(WorkerThreadSlots& slots, std::shared_ptr<WindowRecord> record)
      : InstallUIMainWnd(slots), record_(std::move(record)) {}
  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    if (msg >= WM_CLEAR_APP_DATA && msg <= WM_PRODUCT_NOT_STARTED) record_->messages.emplace_back(msg, wParam);
    // The path box as the attempt left it, while the window surely exists.
    if (msg >= WM_DOWNLOAD_FAILED && msg <= WM_INSTALL_FAILED)
      record_->pathBox = GetPage().FindControl("install_file_path_edit")->GetText();
    InstallUIMainWnd::HandleMessage(msg, wParam, lParam);
    if (msg >= WM_DOWNLOAD_FAILED && msg <= WM_INSTALL_FAILED)
      record_->failurePage = GetPage().FindControl("text_fail_retry")->IsVisible();
  }
  int ShowMessageBox(int kind) override {
    record_->boxes.push_back(kind);
    return InstallUIMainWnd::ShowMessageBox(kind);
  }

 private:
  std::shared_ptr<WindowRecord> record_;
};

using Messages = std::vector<std::pair<uint32_t, uintptr_t>>;

// The window's own diagnostic log, which it configures at its initialisation: the
// server checks write into it before a test could put a capture in its place.
class WindowLog {
 public:
  explicit WindowLog(const InstallUIMainWnd& window)
      : path_(window.Values().m_strAlternatePackageFolder + "/" +
              diaglog::LogFileName(window.Values().m_strExtraDownloadUrl, window.Values().m_strStartTimestamp)) {}
  std::string Text() const {
    el::Loggers::flushAll();
    return testutil::ReadAll(path_);
  }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

 private:
  std::string path_;
};


struct Funnel {
  std::string core;
  int step;
  std::string action;
  bool operator==(const Funnel& o) const { return core == o.core && step == o.step && action == o.action; }
};

std::ostream& operator<<(std::ostream& os, const Funnel& f) {
  return os << f.core << "/" << f.step << "/" << f.action;
}

const std::vector<Funnel> kDownloadFunnels = {
    {"Downloading", 0, "CoreFuncStart"}, {"Downloading", 1, "DownStart"},
    {"Downloading", 2, "Downloading"},   {"Downloading", 3, "DownFinsh"},
    {"Downloading", 0, "CoreFuncEnd"}};
const std::vector<Funnel> kCheckFunnels = {
    {"Md5Check", 0, "CoreFuncStart"}, {"Md5Check", 1, "Md5CheckStart"},
    {"Md5Check", 2, "Md5CheckFinsh"}, {"Md5Check", 0, "CoreFuncEnd"}};

std::vector<Funnel> Concat(std::vector<std::vector<Funnel>> parts) {
  std::vector<Funnel> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One machine, one simulator and one program configuration per test.
class InstallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testutil::MakeTempDir("flow");
    for (const char* d : {"home", "tmp", "run", "state", "config", "cache", "desktop", "runner", "programs"})
      platform::CreateDirectories(root_ + "/" + d);
    env_.emplace_back(new testutil::ScopedEnv("HOME", (root_ + "/home").c_str()));
    env_.emplace_back(new testutil::ScopedEnv("TMPDIR", (root_ + "/tmp").c_str()));
    env_.emplace_back(new testutil::ScopedEnv("XDG_RUNTIME_DIR", (root_ + "/run").c_str()));
    env_.emplace_back(new testutil::ScopedEnv("XDG_STATE_HOME", (root_ + "/state").c_str()));
    env_.emplace_back(new testutil::ScopedEnv("XDG_CONFIG_HOME", (root_ + "/config").c_str()));
    env_.emplace_back(new testutil::ScopedEnv("XDG_CACHE_HOME", (root_ + "/cache").c_str()));
    env_.emplace_back(new testutil::ScopedEnv("XDG_DESKTOP_DIR", (root_ + "/desktop").c_str()));
    env_.emplace_back(new testutil::ScopedEnv("LANG", "C"));
    registry_.reset(new testutil::ScopedRegistry);
    // The program's folder: no settings file unless a test writes one.
    platform::CreateDirectories(root_ + "/app");
    platform::OverrideProgramPath(root_ + "/app/vexlor_installer");
    FuntionImpl::SetShell(&shell_);
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(signer_.Ok());
    // The native test installer runs the downloaded Windows image in wine's place.
    runner_ = root_ + "/runner/setup-runner";
    ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), runner_));
    winprogs::SetProductName(runner_, kProduct);
    installDir_ = root_ + "/programs/Vexlor/Vexlor Screen Recorder";
  }

  void TearDown() override {
    FuntionImpl::SetShell(nullptr);
    platform::OverrideProgramPath("");
    sim_.Stop();
  }

  // A signed Windows image (the installer to download) from a minimal PE, or unsigned.
  std::string InstallerBytes(bool sign = true) {
    const std::string dir = testutil::MakeTempDir("pe");
    testutil::WriteAll(dir + "/unsigned.exe", pefixture::MinimalPe(64 * 1024));
    if (!sign) return testutil::ReadAll(dir + "/unsigned.exe");
    std::string log;
    EXPECT_TRUE(signer_.SignCopy(dir + "/unsigned.exe", dir + "/signed.exe", &log)) << log;
    return testutil::ReadAll(dir + "/signed.exe");
  }

  std::string Url(const std::string& path) const { return sim_.HttpUrl(path); }

  // The download information the service answers.
  void Answer(const std::string& md5, const std::string& extraUrl, const std::string& processName = kProduct,
              long long fileSize = 0) {
    sim_.SetDownloadInfo(AnswerXml(md5, extraUrl, processName, fileSize));
  }
  std::string AnswerXml(const std::string& md5, const std::string& extraUrl,
                        const std::string& processName = kProduct, long long fileSize = 0,
                        const std::string& version = "1.0.0.0") const {
    return std::string("<Downloader>\n") +
                         "  <Downloader_id>168</Downloader_id>\n"
                         "  <Site_id>74</Site_id>\n"
                         "  <Software_name>" + softwareName_ + "</Software_name>\n"
                         "  <Software_version>" + version + "</Software_version>\n"
                         "  <Process_name>" + processName + "</Process_name>\n"
                         "  <Download_url>" + Url("/dl.recorder/cdn.exe") + "</Download_url>\n"
                         "  <Extra_download_url>" + extraUrl + "</Extra_download_url>\n"
                         "  <Md5>" + md5 + "</Md5>\n" +
                         (fileSize > 0 ? "  <Filesize>" + std::to_string(fileSize) + "</Filesize>\n" : std::string()) +
                         "</Downloader>";
  }

  // The process-wide package: the built skin with these configuration labels and
  // deployment settings, its services on the simulator.
  // The reporting service of a new process, sending where the package's settings say
  // (the simulator); the simulator forgets what it received before.
  void StartReportingToTheSimulator() {
    CSingleUserLog::Instance()->Reset();
    CSingleUserLog::Options options;
    const std::shared_ptr<ReportDelivery> delivery = HttpReportDelivery::FromSettings();
    options.createDelivery = [delivery] { return delivery; };
    CSingleUserLog::Start(options);
    sim_.ClearRequests();
  }

  void UsePackage(std::map<std::string, std::string> config,
                  std::map<std::string, std::string> settings = {}) {
    package::PackageEntries entries;
    ASSERT_TRUE(package::ReadAllEntries(testutil::SkinZipBytes(), entries));
    std::string& xml = entries["configure/configure.xml"];
    for (const auto& kv : config) ASSERT_TRUE(package::SetConfigureValue(xml, kv.first, kv.second)) << kv.first;
    platform::IniFile ini = platform::IniFile::FromText(entries[package::deployment::kSettingsEntry]);
    std::map<std::string, std::string> all = {
        {"DownloadInfo.com", Url("")},          {"DownloadInfo.cn", Url("")},
        {"DownloadInfo.test", Url("")},         {"Tls.ExtraCaBundle", sim_.CaFile()},
        {"Signature.ExtraAnchors", signer_.CaPath()}, {"Installer.Runner", runner_},
        {"Signature.PublisherKeys", signer_.PublisherKey()},
        {"ExceptionReport.alert", Url("/alert/")}, {"ExceptionReport.update", Url("/update/")},
        {"CrossEnd.com", Url("/cross/")},       {"CrossEnd.cn", Url("/cross/")},
        {"CrossEnd.test", Url("/cross/")}};
    for (const auto& kv : settings) all[kv.first] = kv.second;
    for (const auto& kv : all) {
      size_t dot = kv.first.find('.');
      ini.Set(kv.first.substr(0, dot), kv.first.substr(dot + 1), kv.second);
    }
    entries[package::deployment::kSettingsEntry] = ini.ToText();
    std::string zip;
    ASSERT_TRUE(package::BuildZip(entries, zip));
    ASSERT_TRUE(package::SkinPackage::Process().Open(zip));
    package::deployment::Reload();
  }

  // The embedded labels of an installer download from the simulator.
  std::map<std::string, std::string> Labels(const std::string& extraUrl) {
    return {{"Download_url", Url("/dl.recorder/cdn.exe")},
            {"Extra_download_url", extraUrl},
            {"NeedStart_flag", "1"},
            {"admin_flag", "1"},
            {"Gif_duration", "0"},
            {"Process_name", kProduct}};
  }

  // A signed installer on the simulator, the service's answer naming it, and the package
  // with the labels of its download; the product starts at the end only with `start`.
  void ServeInstaller(bool start, const std::string& processName = kProduct, long long fileSize = 0) {
    const std::string bytes = InstallerBytes();
    sim_.AddFile(kInstallerPath, bytes);
    Answer(Md5Of(bytes), Url(kInstallerPath), processName, fileSize);
    auto labels = Labels(Url(kInstallerPath));
    labels["NeedStart_flag"] = start ? "1" : "0";
    UsePackage(labels);
  }

  // Creates the window, waits for its server checks (unless `waitForChecks` is false),
  // clicks Install (or lets automatic-run mode click it), runs the loop until the
  // attempt's end message (when `expectEnd`: a refused attempt has none) and then until
  // the window has closed, and waits for the worker. Returns what the window received.
  // An installer that ran and ended without installing: the failure page with its
  // flow error and log line, no box, no finished event.
  void ExpectFailurePage(const WindowRecord& record, InstallerFailure failure, const std::string& logLine) {
    EXPECT_EQ(record.messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0},
                                         {WM_INSTALL_FAILED, static_cast<uintptr_t>(failure)}}));
    EXPECT_TRUE(record.boxes.empty());
    EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{InstallerFailureFlowError(failure)});
    EXPECT_TRUE(EventsOf("Download/6.ProgramFinsh").empty());
    EXPECT_TRUE(LogHas(logLine)) << log_->Text();
  }

  std::shared_ptr<WindowRecord> RunAttempt(bool clickInstall = true, bool expectEnd = true,
                                           bool waitForChecks = true) {
    auto record = std::make_shared<WindowRecord>();
    WorkerThreadSlots slots;
    uikit::MessageLoop loop;
    auto window = std::make_shared<TestWindow>(slots, record);
    EXPECT_TRUE(window->Create(loop, "Vexlor Screen Recorder"));
    window_ = window.get();
    log_.reset(new WindowLog(*window));
    for (int slot : {WorkerThreadSlots::AsyncQuery, WorkerThreadSlots::CrossEndCheck}) {
      if (waitForChecks && slots[slot]) {
        EXPECT_TRUE(slots[slot]->WaitFor(60000));
      }
    }
    window->SetLanguageIndex(languageIndex_);
    window->GetPage().FindControl("install_file_path_edit")
        ->SetText(installPathText_.empty() ? root_ + "/programs/Vexlor" : installPathText_);
    ga4Start_ = CSingleUserLog::Instance()->Ga4Queue().size();
    funnelStart_ = CSingleUserLog::Instance()->FunnelQueue().size();
    workFolder_ = root_ + "/tmp/" + window->WorkFolderName() + "/";
    if (beforeClick_) beforeClick_();
    if (clickInstall) window->OnClick(window->GetPage().FindControl("install_btn"));
    const uikit::WindowId hwnd = window->GetHWND();
    if (expectEnd) {
      EXPECT_TRUE(loop.RunUntil([&] { return record->EndSeen(); }));
      if (afterEnd_) afterEnd_(*window, loop);
    } else {
      record->pathBox = window->GetPage().FindControl("install_file_path_edit")->GetText();
    }
    // The window closes by itself after starting the product; otherwise it is closed
    // here, as the user would.
    if (!closesItself_ || record->RefusedAsRunning()) loop.Post(hwnd, uikit::WM_CLOSE);
    loop.Run();
    window_ = nullptr;
    window.reset();  // a worker that still runs keeps it
    InstallUIMainWnd::WaitForAllThreadExit(slots);
    return record;
  }

  // A window on `loop` that the test clicks through itself: created, its log found, the
  // install folder typed in, the GA4 queue counted from here. Null when it could not be
  // created.
  std::shared_ptr<TestWindow> OpenWindow(WorkerThreadSlots& slots, uikit::MessageLoop& loop,
                                         const std::shared_ptr<WindowRecord>& record) {
    auto window = std::make_shared<TestWindow>(slots, record);
    if (!window->Create(loop, "Vexlor Screen Recorder")) return nullptr;
    log_.reset(new WindowLog(*window));
    window->GetPage().FindControl("install_file_path_edit")->SetText(root_ + "/programs/Vexlor");
    ga4Start_ = CSingleUserLog::Instance()->Ga4Queue().size();
    return window;
  }

  // The usage events of the attempt, "category/action/label".
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    auto q = CSingleUserLog::Instance()->Ga4Queue();
    for (size_t i = ga4Start_; i < q.size(); ++i) out.push_back(q[i].category + "/" + q[i].action + "/" + q[i].label);
    return out;
  }
  std::vector<std::string> EventsOf(const std::string& categoryAction) const {
    std::vector<std::string> out;
    for (const auto& e : Events())
      if (e.compare(0, categoryAction.size() + 1, categoryAction + "/") == 0)
        out.push_back(e.substr(categoryAction.size() + 1));
    return out;
  }
  // The events in order, with the labels of timings and sizes left out, and without
  // the click's date and hour, which go out once per process.
  // A download that ends before its supervision's first look reports no progress, so
  // the size goes out only when `withSize`.
  std::vector<std::string> EventShapes(bool withSize = false) const {
    std::vector<std::string> out;
    for (const auto& e : Events()) {
      if (e.rfind("Download/StartTimeDate/", 0) == 0 || e.rfind("Download/StartTimeHour/", 0) == 0) continue;
      if (!withSize && e.rfind("Other/PackageSize/", 0) == 0) continue;
      bool measured = false;
      for (const char* m : {"Other/PackageSize/", "Other/MDownloadTime/", "Other/DownloadSpeed/",
                            "Other/DownloadTime/", "Other/MMD5CheckTime/", "Other/MD5CheckTime/",
                            "Other/MInstallTime/", "Other/InstallTime/", "Other/SyncGetCbsTime/",
                            "Other/Download/"})
        if (e.rfind(m, 0) == 0) {
          out.push_back(std::string(m) + "*");
          measured = true;
        }
      if (!measured) out.push_back(e);
    }
    return out;
  }
  // The core-function steps in order. The flow-error sequence is numbered across the
  // process (its own tests cover it); the flow errors are checked as events here.
  std::vector<Funnel> Funnels() const {
    std::vector<Funnel> out;
    auto q = CSingleUserLog::Instance()->FunnelQueue();
    for (size_t i = funnelStart_; i < q.size(); ++i) {
      Json::Value doc;
      Json::CharReaderBuilder b;
      std::unique_ptr<Json::CharReader> r(b.newCharReader());
      std::string errs;
      r->parse(q[i].payload.data(), q[i].payload.data() + q[i].payload.size(), &doc, &errs);
      const Json::Value& a = doc["actions"];
      if (a["core_func_name"].asString() == "FlowError") continue;
      out.push_back({a["core_func_name"].asString(), a["func_step"].asInt(), a["event_action"].asString()});
    }
    return out;
  }
  bool LogHas(const std::string& text) const { return log_->Has(text); }

  static std::string Md5Of(const std::string& bytes) {
    const std::string dir = testutil::MakeTempDir("md5");
    testutil::WriteAll(dir + "/p", bytes);
    return download::CDownLoadImpl::FileMd5(dir + "/p");
  }

  void ExpectFourFailed(const std::shared_ptr<WindowRecord>& record, uintptr_t result, const char* code) {
    EXPECT_EQ(record->messages, (Messages{{WM_DOWNLOAD_FAILED, result}}));
    EXPECT_EQ(record->boxes, std::vector<int>{result == 9 ? 9 : result == 10 || result == 11 ? 10 : 8});
    EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>(4, code));
    EXPECT_EQ(EventsOf("Other/DownErrorCode"), std::vector<std::string>{"error_" + std::to_string(result)});
    EXPECT_TRUE(LogInOrder({" The Retry Frequency is: 0", " The Retry Frequency is: 1",
                            " The Retry Frequency is: 2", " The Retry Frequency is: 3"}))
        << log_->Text();
    EXPECT_EQ(Funnels(), kDownloadFunnels);
    EXPECT_FALSE(winprogs::InstallerStarted(runner_));
  }
  // The lines appear in this order in the log.
  bool LogInOrder(const std::vector<std::string>& lines) const {
    const std::string text = log_->Text();
    size_t at = 0;
    for (const auto& l : lines) {
      at = text.find(l, at);
      if (at == std::string::npos) return false;
      at += l.size();
    }
    return true;
  }
  std::string Package() const { return workFolder_ + "VexlorScreenRecorder_setup_1.0.0.0.exe"; }

  std::string root_, runner_, installDir_, workFolder_, installPathText_;
  int languageIndex_ = 0;  // chosen on the settings page before the click
  std::string softwareName_ = "Vexlor Screen Recorder";  // the service's answer names it
  std::function<void()> beforeClick_;
  std::function<void(TestWindow&, uikit::MessageLoop&)> afterEnd_;  // on the end page, before the close
  bool closesItself_ = false;  // the attempt ends in the product's start, which closes the window
  TestWindow* window_ = nullptr;  // RunAttempt's window, while its loop runs
  std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
  std::unique_ptr<testutil::ScopedRegistry> registry_;
  std::unique_ptr<WindowLog> log_;
  MakerSim sim_;
  winprogs::Signer signer_;
  RecordingShell shell_;
  size_t ga4Start_ = 0, funnelStart_ = 0;
};

const std::vector<std::string> kClickEvents = {"Download/2.DownStart/", "Other/SetLanguage/English",
                                               "Other/SetPath/"};

TEST_F(InstallFlow, InstalledAndTheProductStarted) {
  const std::string bytes = InstallerBytes();
  // Slow enough for the download's supervision to report its progress on the way.
  SimFileOptions slow;
  slow.bytesPerSecond = 128 * 1024;
  sim_.AddFile(kInstallerPath, bytes, slow);
  Answer(Md5Of(bytes), Url(kInstallerPath));
  UsePackage(Labels(Url(kInstallerPath)));
  auto record = RunAttempt();

  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  EXPECT_TRUE(record->boxes.empty());

  // The asynchronous query loaded the record before the click: the worker asks no more.
  std::vector<std::string> want = kClickEvents;
  for (const char* e : {"Download/3.Downloading.../First",
                        "Other/Download/*", "Other/PackageSize/*",
                        "Other/MDownloadTime/*", "Other/DownloadSpeed/*", "Other/DownloadTime/*",
                        "Download/Md5CheckStart/",
                        "Other/MMD5CheckTime/*", "Other/MD5CheckTime/*", "Download/Md5CheckFinsh/",
                        "Download/4.DownFinsh/First", "Download/5.ProgramInstall/First",
                        "Other/MInstallTime/*", "Download/6.ProgramFinsh/First", "Other/InstallTime/*",
                        "Other/ProductVersion/1.0.0.0"})
    want.push_back(e);
  EXPECT_EQ(EventShapes(true), want);
  char size[32];
  std::snprintf(size, sizeof(size), "%.2fMB", static_cast<float>(bytes.size()) / 1048576.0f);
  EXPECT_EQ(EventsOf("Other/PackageSize"), std::vector<std::string>{size});
  // A local download takes well under a second; its speed is a number all the same.
  const std::string speed = EventsOf("Other/DownloadSpeed").at(0);
  const double mbPerSecond = std::strtod(speed.c_str(), nullptr);
  EXPECT_TRUE(std::isfinite(mbPerSecond) && mbPerSecond > 0.0) << speed;
  EXPECT_EQ(speed.size() - speed.find('.'), 7u) << speed;  // "%.2fMB/s"

  EXPECT_EQ(Funnels(), Concat({kDownloadFunnels, kCheckFunnels,
                               {{"Installing", 0, "CoreFuncStart"}, {"Installing", 1, "ProgramInstall"},
                                {"Installing", 2, "ProgramFinsh"}, {"Installing", 0, "CoreFuncEnd"},
                                {"Starting", 0, "CoreFuncStart"}, {"Starting", 1, "ProgramLaunch"},
                                {"Starting", 2, "StartWindow"}, {"Starting", 0, "CoreFuncEnd"}}}));

  // The installer ran from the argument vector that the logged line shows.
  const std::vector<std::string> args = winprogs::RecordedArgs(runner_);
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], Package());
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 6),
            (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + installDir_ + "/", "/LANG=en"}));
  EXPECT_EQ(args[6].rfind("/LOG=" + root_ + "/tmp/Vexlor Screen Recorder_Setup_", 0), 0u) << args[6];
  EXPECT_EQ(args[7], "/sptrack");
  // The program's own name has a '_' but no '.': it carries no token, the cross-end
  // check cleared the flag without asking, and the installer gets "null".
  EXPECT_EQ(args[8], "null");
  std::string line = " /VERYSILENT /SP- /NORESTART /DIR=\"" + installDir_ + "/\" /LANG=en /LOG=\"" +
                     args[6].substr(5) + "\" /sptrack null";
  EXPECT_TRUE(LogInOrder({" Speed-Test Totally Take ", " DownloadTime total use ", " after md5 ",
                          " VerifyEmbeddedSignature result is 0, ", " [Download File Path]: " + Package(),
                          " [Start Install CmdLine]: " + line, " install Finished, nWaitSeconds: ",
                          " Install Totally Take "}))
      << log_->Text();

  // The product, installed by the installer, was started in its folder.
  const std::string product = installDir_ + "/" + kProduct;
  ASSERT_TRUE(Eventually([&] { return winprogs::StartRecords(product).size() == 1; }));
  EXPECT_EQ(winprogs::StartRecords(product)[0].cwd, installDir_);
  // The package record names the version and the digest; the language is recorded.
  EXPECT_EQ(testutil::ReadAll(Package() + ".db").rfind("1.0.0.0###", 0), 0u);
  std::string language;
  EXPECT_TRUE(platform::Registry::GetString(
      platform::Hive::LocalMachine,
      "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Vexlor Screen Recorder}_is1",
      "Inno Setup: Language", language) ||
              platform::Registry::GetString(
                  platform::Hive::LocalMachine,
                  "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Vexlor Screen Recorder}_is1",
                  "Inno Setup: Language", language));
  EXPECT_EQ(language, "en");
}

// The whole road through the window's view, as the user clicks it: Install, a failed
// attempt (a download that fails its checks) with its box and the failure page, "Try
// again" and an attempt that installs, then Start, which starts the product from the
// starting window and closes the main window.
TEST_F(InstallFlow, TryAgainAfterAFailureThenStartThroughTheWindow) {
  const std::string signedBytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, InstallerBytes(false));
  Answer(Md5Of(signedBytes), Url(kInstallerPath));
  auto labels = Labels(Url(kInstallerPath));
  labels["NeedStart_flag"] = "0";
  labels["Gif_duration"] = "1";  // Start shows the starting window for a second
  UsePackage(labels);

  auto record = std::make_shared<WindowRecord>();
  WorkerThreadSlots slots;
  uikit::MessageLoop loop;
  std::shared_ptr<TestWindow> window = OpenWindow(slots, loop, record);
  ASSERT_NE(window, nullptr);
  uikit::Page& page = window->GetPage();

  ASSERT_TRUE(window->Host().ClickControl("install_btn"));
  EXPECT_EQ(page.FindControl("main_tablayout")->GetCurSel(), 1);
  EXPECT_EQ(window->WindowHeight(), 360);
  ASSERT_TRUE(loop.RunUntil([&] { return record->EndSeen(); }));
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SIGNATURE_FAILED, 0}}));
  EXPECT_EQ(record->boxes, std::vector<int>{7});
  EXPECT_EQ(page.FindControl("start_app")->GetText(), "Try again");
  EXPECT_EQ(window->ClosePoint().first, "close05");
  // The box's answer clears the failed download through a posted message, which the
  // window handles before the user can click again.
  ASSERT_TRUE(loop.RunUntil([&] { return record->messages.back().first == WM_CLEAR_APP_DATA; }));

  sim_.AddFile(kInstallerPath, signedBytes);
  record->messages.clear();
  ASSERT_TRUE(window->Host().ClickControl("start_app"));
  EXPECT_TRUE(window->IsRetry());
  EXPECT_EQ(page.FindControl("main_tablayout")->GetCurSel(), 1);
  ASSERT_TRUE(loop.RunUntil([&] { return record->EndSeen(); }));
  // Anything else leaves "Try again" on the button, and the click below would start a
  // third attempt instead of closing the window.
  ASSERT_EQ(record->messages.back().first, WM_INSTALL_FINISHED);
  ASSERT_EQ(page.FindControl("start_app")->GetText(), "Start");
  EXPECT_EQ(window->ClosePoint().first, "close06");

  ASSERT_TRUE(window->Host().ClickControl("start_app"));  // the window closes itself
  loop.Run();
  window.reset();
  InstallUIMainWnd::WaitForAllThreadExit(slots);
  const std::string product = installDir_ + "/" + kProduct;
  ASSERT_TRUE(Eventually([&] { return winprogs::StartRecords(product).size() == 1; }));
  EXPECT_EQ(EventsOf("Download/8-1.ClickTryAgain"), std::vector<std::string>{"First"});
  EXPECT_EQ(EventsOf("Download/9.StartWindow"), std::vector<std::string>{"1"});
}

// Keeps the answer to the digest report waiting while armed, until opened: an attempt
// that sends it stays in its checks meanwhile.
class ReportGate {
 public:
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  // The simulator's handler.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!armed_) return;
    held_ = true;
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false, held_ = false, open_ = false;
};

// Opens a gate when the test's body ends, however it ends, before the window's worker is
// waited for.
struct ScopedGateOpener {
  std::shared_ptr<ReportGate> gate;
  ~ScopedGateOpener() { gate->Open(); }
};

// An installer that ended with an error code leaves the bar where the installation had
// it: it creeps no more on the failure page. "Try again" starts the next attempt's bar
// afresh, so that during its checks the bar goes from 80 to 90 and no further, and a
// close there reaches the collector as the checks' close point (close04), whether or not
// time passed on the failure page before the click. The loop's clock is the test's own;
// the second attempt is kept in its checks by the simulator, which holds the answer to
// its digest report (the service names a digest the installer does not have).
TEST_F(InstallFlow, TryAgainAfterAFailedInstallerStartsTheBarAfresh) {
  ServeGa4Collector(sim_);
  ServeAnalyticsCollector(sim_);
  ServeWeblogServices(sim_);
  const std::string bytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, bytes);
  Answer("00000000000000000000000000000000", Url(kInstallerPath));
  auto labels = Labels(Url(kInstallerPath));
  labels["NeedStart_flag"] = "0";
  UsePackage(labels, SimReportSettings(sim_));
  winprogs::MakeFail(runner_, 4);
  for (bool timePasses : {true, false}) {
    SCOPED_TRACE(timePasses ? "time passes on the failure page" : "Try again at once");
    auto gate = std::make_shared<ReportGate>();
    sim_.Handle("*", "/alert/api/exception/send", [gate](const SimRequest& request) {
      if (request.body.find("exception_code=MD5_Check_Fail") != std::string::npos) gate->Pass();
      return SimReply{};
    });
    StartReportingToTheSimulator();

    auto record = std::make_shared<WindowRecord>();
    WorkerThreadSlots slots;
    uikit::ManualClock clock;
    uikit::MessageLoop loop(clock);
    std::shared_ptr<TestWindow> window = OpenWindow(slots, loop, record);
    ASSERT_NE(window, nullptr);
    const uikit::WindowId hwnd = window->GetHWND();
    ScopedGateOpener opener{gate};

    ASSERT_TRUE(window->Host().ClickControl("install_btn"));
    ASSERT_TRUE(loop.RunUntil([&] { return record->EndSeen(); }));
    ASSERT_EQ(record->messages.back(),
              std::make_pair(static_cast<uint32_t>(WM_INSTALL_FAILED),
                             static_cast<uintptr_t>(InstallerFailure::ExitCode)));
    EXPECT_EQ(window->GetProgress(), 90);
    if (timePasses) {
      loop.RunFor(5000 * 4);
      EXPECT_EQ(window->GetProgress(), 90);
      EXPECT_FALSE(loop.HasTimer(hwnd, 1921));
    }
    EXPECT_EQ(window->ClosePoint().first, "close05");

    gate->Arm();
    record->messages.clear();
    ASSERT_TRUE(window->Host().ClickControl("start_app"));
    ASSERT_TRUE(window->IsRetry());
    EXPECT_FALSE(loop.HasTimer(hwnd, 1921));
    ASSERT_TRUE(loop.RunUntil([&] { return !record->messages.empty() && record->messages.back().first == WM_VERIFY_STARTED; }));
    ASSERT_TRUE(Eventually([&] { return gate->Held(); }));
    // Long enough for the checks' creeping to reach 90, and for a creeping left over from
    // the failed installation to have pushed the bar past it.
    loop.RunFor(2000 * 10 + 5000 * 4);
    ASSERT_EQ(record->messages.back().first, WM_VERIFY_STARTED) << "the checks have ended: nothing was measured";
    EXPECT_EQ(window->GetProgress(), 90);
    EXPECT_FALSE(loop.HasTimer(hwnd, 1920));
    EXPECT_FALSE(loop.HasTimer(hwnd, 1921));
    // The user closes the window during the checks.
    loop.Post(hwnd, uikit::WM_CLOSE);
    loop.Run();
    window.reset();  // the worker held at the gate keeps it
    gate->Open();
    InstallUIMainWnd::WaitForAllThreadExit(slots);
    CSingleUserLog::WaitThreadForExit();  // everything queued has left
    CSingleUserLog::Instance()->Reset();

    std::vector<std::string> closes;
    for (const SimRequest& hit : sim_.RequestsTo(kSimGa4Path))
      if (hit.Param("ep.qv_category") == "CrashRate" && hit.Param("ep.qv_action") == "Close")
        closes.push_back(hit.Param("ep.qv_label"));
    EXPECT_EQ(closes, std::vector<std::string>{"close04"});
  }
}

// Puts a presenter of the starting window in place for a test's span.
struct ScopedStartingPresenter {
  explicit ScopedStartingPresenter(CAlientWnd::Presenter presenter) { CAlientWnd::SetPresenter(std::move(presenter)); }
  ~ScopedStartingPresenter() { CAlientWnd::SetPresenter(nullptr); }
};

// With Gif_duration above 0, the worker's own press of Start after the installation
// (NeedStart_flag 1) shows the starting window as the user's press does: on the window's
// thread, the main window hidden meanwhile; the product starts and the window closes.
TEST_F(InstallFlow, TheWorkersStartShowsTheStartingWindowAndHidesTheMainWindow) {
  const std::string bytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, bytes);
  Answer(Md5Of(bytes), Url(kInstallerPath));
  auto labels = Labels(Url(kInstallerPath));  // NeedStart_flag 1
  labels["Gif_duration"] = "1";
  UsePackage(labels);
  struct Seen {
    int shown = 0;
    bool mainShown = true;
    std::thread::id thread;
    std::string title;
  } seen;
  ScopedStartingPresenter presenter([&](CAlientWnd& starting, const std::function<bool()>&) {
    ++seen.shown;
    seen.mainShown = window_ && window_->IsWindowShown();
    seen.thread = std::this_thread::get_id();
    seen.title = starting.Title();
  });
  closesItself_ = true;
  auto record = RunAttempt();

  EXPECT_EQ(record->messages.back().first, WM_INSTALL_FINISHED);
  EXPECT_EQ(seen.shown, 1);
  EXPECT_FALSE(seen.mainShown);
  EXPECT_EQ(seen.thread, std::this_thread::get_id());  // the loop's thread
  EXPECT_EQ(seen.title, "Vexlor Screen Recorder");
  const std::string product = installDir_ + "/" + kProduct;
  ASSERT_TRUE(Eventually([&] { return winprogs::StartRecords(product).size() == 1; }));
  EXPECT_EQ(EventsOf("Download/9.StartWindow"), std::vector<std::string>{"1"});
  EXPECT_TRUE(EventsOf("Other/FlowError").empty());
}

// A product that fails to start: the flow error, then the system message box that asks
// the user to use the desktop shortcut (headless: logged and answered), then the window
// closes; with and without the starting window.
TEST_F(InstallFlow, AProductThatFailsToStartIsToldBeforeTheWindowCloses) {
  for (const char* gif : {"0", "1"}) {
    SCOPED_TRACE(std::string("Gif_duration ") + gif);
    const std::string bytes = InstallerBytes();
    sim_.AddFile(kInstallerPath, bytes);
    Answer(Md5Of(bytes), Url(kInstallerPath));
    auto labels = Labels(Url(kInstallerPath));
    labels["NeedStart_flag"] = "0";
    labels["Gif_duration"] = gif;
    UsePackage(labels);

    auto record = std::make_shared<WindowRecord>();
    WorkerThreadSlots slots;
    uikit::MessageLoop loop;
    std::shared_ptr<TestWindow> window = OpenWindow(slots, loop, record);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Host().ClickControl("install_btn"));
    ASSERT_TRUE(loop.RunUntil([&] { return record->EndSeen(); }));
    ASSERT_EQ(record->messages.back().first, WM_INSTALL_FINISHED);
    // The product's program is gone before Start: it cannot start.
    ASSERT_EQ(std::remove((installDir_ + "/" + kProduct).c_str()), 0);
    ASSERT_TRUE(window->Host().ClickControl("start_app"));
    loop.Run();  // until the window has closed
    window.reset();
    InstallUIMainWnd::WaitForAllThreadExit(slots);
    EXPECT_EQ(record->messages.back(), std::make_pair(static_cast<uint32_t>(WM_PRODUCT_NOT_STARTED), uintptr_t{0}));
    EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{"DL019"});
    EXPECT_TRUE(LogHas(" System message box: After the program is installed, please click the Vexlor Screen "
                       "Recorder shortcut on the desktop to launch the program. [answered OK]"))
        << log_->Text();
  }
}

TEST_F(InstallFlow, PackageSavedOnTheDesktop) {
  const std::string apk = "/downloads/extra/VexlorScreenRecorder.apk";
  const std::string bytes = "an android package";
  sim_.AddFile(apk, bytes);
  Answer(Md5Of(bytes), Url(apk));
  UsePackage(Labels(Url(apk)));
  // A file of the package's name in the work folder that this attempt did not make; the
  // window's clear of the download (its message 2943) then finds the saved package where
  // it was saved.
  const std::string saved = root_ + "/desktop/VexlorScreenRecorder/VexlorScreenRecorder_1.0.0.0.apk";
  std::string unrelated;
  beforeClick_ = [&] {
    unrelated = workFolder_ + "VexlorScreenRecorder_1.0.0.0.apk";
    platform::CreateDirectories(workFolder_);
    testutil::WriteAll(unrelated, "not this attempt's");
    testutil::WriteAll(unrelated + ".xml", "not this attempt's");
  };
  std::string savedBeforeClear;
  afterEnd_ = [&](TestWindow& window, uikit::MessageLoop& loop) {
    savedBeforeClear = testutil::ReadAll(saved);
    testutil::WriteAll(saved + ".xml", "<DownloadTaskInfo/>");
    loop.Post(window.GetHWND(), WM_CLEAR_APP_DATA);
    loop.RunPending();
  };
  auto record = RunAttempt();
  EXPECT_EQ(record->messages, (Messages{{WM_PACKAGE_SAVED, 0}, {WM_CLEAR_APP_DATA, 0}}));
  EXPECT_EQ(savedBeforeClear, bytes);
  EXPECT_FALSE(platform::FileExists(saved));
  EXPECT_FALSE(platform::FileExists(saved + ".xml"));
  EXPECT_EQ(testutil::ReadAll(unrelated), "not this attempt's");
  EXPECT_EQ(testutil::ReadAll(unrelated + ".xml"), "not this attempt's");
  EXPECT_FALSE(platform::FileExists(Package()));
  EXPECT_TRUE(LogHas("APP DownloaderSucceed"));
  std::vector<std::string> want = kClickEvents;
  for (const char* e : {"Download/3.Downloading.../First", "Other/Download/*",
                        "Other/MDownloadTime/*", "Other/DownloadSpeed/*", "Other/DownloadTime/*"})
    want.push_back(e);
  EXPECT_EQ(EventShapes(), want);
  EXPECT_EQ(Funnels(), kDownloadFunnels);
  EXPECT_FALSE(winprogs::InstallerStarted(runner_));
}

TEST_F(InstallFlow, SignatureFailed) {
  const std::string bytes = InstallerBytes(false);
  sim_.AddFile(kInstallerPath, bytes);
  Answer(Md5Of(bytes), Url(kInstallerPath));
  UsePackage(Labels(Url(kInstallerPath)));
  auto record = RunAttempt();
  // Message box 7 asks for the download to be deleted.
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SIGNATURE_FAILED, 0}, {WM_CLEAR_APP_DATA, 0}}));
  EXPECT_EQ(record->boxes, std::vector<int>{7});
  EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{"DL014"});
  EXPECT_FALSE(winprogs::InstallerStarted(runner_));
  EXPECT_FALSE(platform::FileExists(Package()));
  auto reports = sim_.RequestsTo("/alert/api/exception/send");
  ASSERT_EQ(reports.size(), 1u);
  // Each address is one form value, though the query address holds "&".
  EXPECT_EQ(reports[0].FormFields(),
            (std::multimap<std::string, std::string>{
                {"pid", "168"}, {"type", "2"}, {"exception_code", "Hash_Check_Fail_Cfg1"},
                {"other", Url("/queryDownloader") + "?LanguageId=1033&SoftWareID=168&SiteID=74," +
                              Url(kInstallerPath)}}));
  EXPECT_TRUE(LogHas(" Send error report2, response is "));
  EXPECT_EQ(Funnels(), Concat({kDownloadFunnels, kCheckFunnels}));
}

// Another publisher's installer, though its signature chains to a trusted root, is not
// run: the attempt ends on the signature failure's box, and the maker learns of it at
// its collectors (the flow error, as event and as funnel step) and from the exception
// report.
TEST_F(InstallFlow, AnotherPublishersInstallerIsRefused) {
  winprogs::Signer rival;
  ASSERT_TRUE(rival.Ok());
  ServeGa4Collector(sim_);
  ServeAnalyticsCollector(sim_);
  ServeWeblogServices(sim_);
  // Both roots are trusted; only the deployment's own signer is its publisher.
  const std::string roots = root_ + "/signing-roots.pem";
  testutil::WriteAll(roots, signer_.CaPem() + rival.CaPem());
  const std::string dir = testutil::MakeTempDir("rival");
  testutil::WriteAll(dir + "/unsigned.exe", pefixture::MinimalPe(64 * 1024));
  std::string log;
  ASSERT_TRUE(rival.SignCopy(dir + "/unsigned.exe", dir + "/rival.exe", &log)) << log;
  const std::string bytes = testutil::ReadAll(dir + "/rival.exe");
  sim_.AddFile(kInstallerPath, bytes);

  struct Row {
    const char* name;
    std::string md5;  // the service's digest
    const char* flowError;
    const char* exceptionCode;
  };
  const std::vector<Row> rows = {
      {"its digest matches", Md5Of(bytes), "DL014", "Hash_Check_Fail_Cfg1"},
      {"its digest does not match either", "00000000000000000000000000000000", "DL015",
       "MD5_Hash_Check_Fail_Cfg1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer(row.md5, Url(kInstallerPath));
    std::map<std::string, std::string> settings = SimReportSettings(sim_);
    settings["Signature.ExtraAnchors"] = roots;
    UsePackage(Labels(Url(kInstallerPath)), settings);
    StartReportingToTheSimulator();

    auto record = RunAttempt();
    CSingleUserLog::WaitThreadForExit();  // everything queued has left
    CSingleUserLog::Instance()->Reset();

    EXPECT_EQ(record->messages,
              (Messages{{WM_VERIFY_STARTED, 0}, {WM_SIGNATURE_FAILED, 0}, {WM_CLEAR_APP_DATA, 0}}));
    EXPECT_EQ(record->boxes, std::vector<int>{7});
    EXPECT_FALSE(winprogs::InstallerStarted(runner_));
    EXPECT_FALSE(platform::FileExists(Package()));
    EXPECT_TRUE(LogHas(" VerifyEmbeddedSignature result is -2146762748, The signature is present, "
                       "but not trusted. The signer \"O=Vexlor test fixtures,CN=Vexlor Test "
                       "Installer Signing\" (public key SHA-256 " +
                       rival.PublisherKey() + ") is not the maker's publisher."))
        << log_->Text();

    std::vector<std::string> flowErrors;
    for (const SimRequest& hit : sim_.RequestsTo(kSimGa4Path))
      if (hit.Param("ep.qv_category") == "Other" && hit.Param("ep.qv_action") == "FlowError")
        flowErrors.push_back(hit.Param("ep.qv_label"));
    EXPECT_EQ(flowErrors, std::vector<std::string>{row.flowError});
    std::vector<std::string> funnelErrors;
    for (const SimRequest& doc : sim_.RequestsTo(kSimAnalyticsPath)) {
      const Json::Value actions = testutil::ParseJson(doc.body)["actions"];
      if (actions["core_func_name"].asString() == "FlowError")
        funnelErrors.push_back(actions["event_action"].asString());
    }
    // The close sends its end step at once, ahead of what is still queued: no fixed place.
    std::vector<std::string> wantFunnel = {"CoreFuncStart", row.flowError, "CoreFuncEnd"};
    std::sort(funnelErrors.begin(), funnelErrors.end());
    std::sort(wantFunnel.begin(), wantFunnel.end());
    EXPECT_EQ(funnelErrors, wantFunnel);
    auto reports = sim_.RequestsTo("/alert/api/exception/send");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].FormFields(),
              (std::multimap<std::string, std::string>{
                  {"pid", "168"}, {"type", "2"}, {"exception_code", row.exceptionCode},
                  {"other", Url("/queryDownloader") + "?LanguageId=1033&SoftWareID=168&SiteID=74," +
                                Url(kInstallerPath)}}));
  }
}

TEST_F(InstallFlow, Md5MismatchWithAValidSignatureStillInstalls) {
  sim_.AddFile(kInstallerPath, InstallerBytes());
  Answer("00000000000000000000000000000000", Url(kInstallerPath));
  auto labels = Labels(Url(kInstallerPath));
  labels["NeedStart_flag"] = "0";
  UsePackage(labels);
  auto record = RunAttempt();
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{"DL013"});
  auto reports = sim_.RequestsTo("/alert/api/exception/send");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].body.find("exception_code=MD5_Check_Fail_Cfg1&"), std::string::npos);
  EXPECT_TRUE(platform::FileExists(installDir_ + "/" + kProduct));
  // NeedStart_flag 0: nothing was started.
  EXPECT_TRUE(winprogs::StartRecords(installDir_ + "/" + kProduct).empty());
}

TEST_F(InstallFlow, TheEmbeddedConfigurationInstallsOnTheSignatureAlone) {
  // The service does not answer: the embedded configuration, which carries no digest.
  sim_.SetDownloadInfo("", 404);
  sim_.AddFile(kInstallerPath, InstallerBytes());
  auto labels = Labels(Url(kInstallerPath));
  labels["NeedStart_flag"] = "0";
  UsePackage(labels);
  // A download left by an earlier run is dropped before this one starts.
  platform::CreateDirectories(root_ + "/tmp/VexlorScreenRecorder_setup");
  testutil::WriteAll(root_ + "/tmp/VexlorScreenRecorder_setup/VexlorScreenRecorder_setup_1.0.0.0.exe.xml", "old");
  auto record = RunAttempt();
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  EXPECT_TRUE(LogInOrder({" Configure Load From File! ", " Configure Load From File, clearAppData Before Download! ",
                          " after md5 ", " VerifyEmbeddedSignature result is 0, "}));
  EXPECT_FALSE(LogHas(" MD5 of file "));
  EXPECT_FALSE(platform::FileExists(Package() + ".db")) << "no digest was computed or recorded";
  EXPECT_NE(testutil::ReadAll(Package() + ".xml"), "old");
  EXPECT_TRUE(EventsOf("Other/FlowError").empty());
  EXPECT_TRUE(platform::FileExists(installDir_ + "/" + kProduct));
}

TEST_F(InstallFlow, InstallerTimedOutAndLeftRunning) {
  const std::string bytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, bytes);
  Answer(Md5Of(bytes), Url(kInstallerPath));
  auto labels = Labels(Url(kInstallerPath));
  labels["InstallTimeout"] = "1";
  UsePackage(labels);
  winprogs::MakeHang(runner_);
  auto record = RunAttempt();
  EXPECT_EQ(record->messages,
            (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_SETUP_TIMEOUT, 0}, {WM_CLEAR_APP_DATA, 0}}));
  EXPECT_EQ(record->boxes, std::vector<int>{6});
  EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{"DL016"});
  EXPECT_TRUE(LogHas(" Cmd nWaitSeconds timed out: 1"));
  EXPECT_FALSE(LogHas(" install Finished"));
  EXPECT_EQ(Funnels(), Concat({kDownloadFunnels, kCheckFunnels,
                               {{"Installing", 0, "CoreFuncStart"}, {"Installing", 1, "ProgramInstall"},
                                {"Installing", 0, "CoreFuncEnd"}}}));
  // Still running after the time-out; stopped here by the process search.
  EXPECT_GT(FuntionImpl::FindProcessByFullPath(runner_, true, false), 0);
}

TEST_F(InstallFlow, NoUsableAddress) {
  // The service does not answer; the embedded addresses are both on a CDN.
  sim_.SetDownloadInfo("", 404);
  auto labels = Labels("http://cdn.vexlor.localhost/x/VexlorScreenRecorder_setup.exe");
  UsePackage(labels);
  auto record = RunAttempt();
  EXPECT_EQ(record->messages, (Messages{{WM_DOWNLOAD_FAILED, 14}}));
  EXPECT_EQ(record->boxes, std::vector<int>{8});
  std::vector<std::string> want = kClickEvents;
  want.push_back("Other/SyncGetCbsTime/*");
  want.push_back("Other/FlowError/DL023");
  want.push_back("Download/8.DownFail/First");
  EXPECT_EQ(EventShapes(), want);
}

TEST_F(InstallFlow, DownloadFailedAfterFourAttemptsWithoutASize) {
  // Nothing listens there: the size is never obtained.
  const std::string url = "http://127.0.0.1:" + std::to_string(RefusedPort()) + kInstallerPath;
  Answer("0123456789abcdef0123456789abcdef", url);
  UsePackage(Labels(url));
  auto record = RunAttempt();
  ExpectFourFailed(record, 6, "DL012");
  EXPECT_TRUE(sim_.RequestsTo("/alert/api/exception/send").empty());
}

TEST_F(InstallFlow, DownloadFailedAfterFourAttemptsWithoutProgress) {
  // The size probe is answered, no byte of the file ever comes.
  sim_.AddFile(kInstallerPath, std::string(100000, 'x'),
               [] {
                 SimFileOptions o;
                 o.fault = SimFault::Stall;
                 o.faultAfterBytes = 0;
                 o.stallMs = 300;
                 return o;
               }());
  testutil::ScopedOverride limit(download::CDownLoadImpl::OverrideNoSpeedLimit, 1500, 0);
  Answer("0123456789abcdef0123456789abcdef", Url(kInstallerPath));
  UsePackage(Labels(Url(kInstallerPath)));
  auto record = RunAttempt();
  ExpectFourFailed(record, 10, "DL011");
}

TEST_F(InstallFlow, DownloadFailedAfterFourAttemptsOnARedirectLoop) {
  sim_.AddRedirectLoop(kInstallerPath);
  Answer("0123456789abcdef0123456789abcdef", Url(kInstallerPath));
  UsePackage(Labels(Url(kInstallerPath)));
  auto record = RunAttempt();
  ExpectFourFailed(record, 13, "DL022");
  // One redirect report per attempt.
  auto reports = sim_.RequestsTo("/alert/api/exception/send");
  ASSERT_EQ(reports.size(), 4u);
  for (const auto& r : reports)
    EXPECT_EQ(r.FormFields(),
              (std::multimap<std::string, std::string>{
                  {"pid", "168"}, {"type", "2"}, {"exception_code", "Url_Too_Many_Redirects"},
                  {"other", Url("/queryDownloader") + "?LanguageId=1033&SoftWareID=168&SiteID=74," +
                                Url(kInstallerPath)}}));
  EXPECT_TRUE(LogHas(" Send error report1, response is "));
}

// The installer is never started when the command line would not fit, the runner cannot
// run its kind, the start itself fails or the file is not safely held: each has its own
// log line and flow error, and the user sees the failure page without the time-out's
// box; a runner that lacks a part also gets the box that names the package to install.
class InstallerNotStarted : public InstallFlow {
 protected:
  void Run(const std::map<std::string, std::string>& settings, const std::string& logLine,
           InstallerFailure failure, const std::string& installer = std::string(),
           const std::vector<int>& boxes = {}) {
    const std::string bytes = installer.empty() ? InstallerBytes() : SignedCopyOf(installer);
    sim_.AddFile(kInstallerPath, bytes);
    Answer(Md5Of(bytes), Url(kInstallerPath));
    UsePackage(Labels(Url(kInstallerPath)), settings);
    auto record = RunAttempt();
    EXPECT_EQ(record->messages,
              (Messages{{WM_VERIFY_STARTED, 0}, {WM_INSTALL_FAILED, static_cast<uintptr_t>(failure)}}));
    EXPECT_EQ(record->boxes, boxes);
    EXPECT_TRUE(record->failurePage);
    EXPECT_TRUE(LogHas(logLine)) << log_->Text();
    EXPECT_FALSE(LogHas(" install Finished"));
    EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{InstallerFailureFlowError(failure)});
    EXPECT_TRUE(EventsOf("Download/6.ProgramFinsh").empty());
    EXPECT_FALSE(winprogs::InstallerStarted(runner_));
    EXPECT_TRUE(winprogs::StartRecords(installDir_ + "/" + kProduct).empty());
  }
  std::string SignedCopyOf(const std::string& program) {
    const std::string dir = testutil::MakeTempDir("signed");
    std::string log;
    EXPECT_TRUE(signer_.SignCopy(program, dir + "/signed.exe", &log)) << log;
    return testutil::ReadAll(dir + "/signed.exe");
  }
};

TEST_F(InstallerNotStarted, ACommandLineOver1023CharactersIsRefusedNotCut) {
  // A deep install folder: the line would not fit Windows' buffer.
  std::string deep = root_ + "/programs";
  while (deep.size() < 1000) deep += "/a-rather-long-folder-name";
  installPathText_ = deep;
  Run({}, " Install CmdLine too long: ", InstallerFailure::CommandTooLong);
  // The checks before the attempt made the install directory; nothing was installed
  // into it.
  const std::string dir = deep + "/Vexlor Screen Recorder";
  EXPECT_TRUE(platform::DirectoryExists(dir));
  platform::OwnedDir listing(opendir(dir.c_str()));
  ASSERT_TRUE(listing);
  int entries = 0;
  while (dirent* entry = readdir(listing.get()))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++entries;
  EXPECT_EQ(entries, 0);
}

TEST_F(InstallerNotStarted, ARunnerThatCannotStart) {
  // The runner is not a program the system can start.
  const std::string broken = root_ + "/runner/broken";
  testutil::WriteAll(broken, "not a program");
  ASSERT_EQ(chmod(broken.c_str(), 0755), 0);
  Run({{"Installer.Runner", broken}}, " CreateProcess failed for the installer (193): ",
      InstallerFailure::StartFailed);
}

TEST_F(InstallerNotStarted, AWorkFolderOthersCanWriteTo) {
  beforeClick_ = [this] {
    platform::CreateDirectories(workFolder_);
    ASSERT_EQ(chmod(workFolder_.c_str(), 0777), 0);
  };
  Run({}, " Installer cannot be held for its checks: its folder is not private to this user",
      InstallerFailure::NotHeld);
  EXPECT_TRUE(LogHas(" The installer is not started: it could not be held for its checks"));
}

// A 32-bit installer (a real PE32 program) and a runner that is wine's 64-bit loader
// alone: refused before any start, with what is missing in the log, a report, and the
// box that says so and names the package to install.
TEST_F(InstallerNotStarted, A32BitInstallerWithA64BitOnlyRunner) {
  if (winprogs::Windows32Product().empty())
    GTEST_SKIP() << "i686-w64-mingw32-gcc was not found when the build was configured";
  platform::CreateDirectories(root_ + "/wine-only64");
  const std::string wine64 = root_ + "/wine-only64/wine64";
  ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), wine64));
  Run({{"Installer.Runner", wine64}},
      " The installer is not started: it is a 32-bit (PE32, i386) Windows program, and this is missing: "
      "32-bit Windows support for the runner",
      InstallerFailure::RunnerLacks, winprogs::Windows32Product(), {flow::MsgRunnerLacks});
  EXPECT_FALSE(winprogs::InstallerStarted(wine64));
  auto reports = sim_.RequestsTo("/alert/api/exception/send");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].FormFields().find("exception_code")->second, "Installer_Runner_Lacks_32-bit");
}

// The runner for Windows programs is judged at the click, before any download: without
// one, or with a wine that cannot run the maker's 64-bit installer, the box names the
// package to install, the attempt does not start and the installer is never asked for;
// the flow error and the log line are those of the installer's own refusal. The next
// click checks again: once the runner is there, it installs.
TEST_F(InstallFlow, AMachineWithoutAUsableRunnerIsToldBeforeAnyDownload) {
  // A wine whose loader is a 32-bit program, with no 64-bit loader beside it: the
  // runner is judged by its ELF header, so a header stands in for the loader.
  const std::string wine32 = root_ + "/wine32/wine";
  std::string elf32(52, '\0');
  elf32.replace(0, 7, "\x7f" "ELF\x01\x01\x01");
  platform::CreateDirectories(root_ + "/wine32");
  testutil::WriteAll(wine32, elf32);
  ASSERT_EQ(chmod(wine32.c_str(), 0755), 0);
  const std::string missing = root_ + "/runner/missing";
  struct Case {
    const char* what;
    std::string runner;
    const char* flowError;
    std::string logLine;
    bool appearsBeforeTheNextClick;
  };
  const Case cases[] = {
      {"no runner", missing, "DL027", " No runner for Windows programs was found", true},
      {"no 64-bit loader", wine32, "DL026",
       " The runner cannot run 64-bit Windows programs, this is missing: 64-bit Windows support for the runner "
       "(no wine64 loader beside " + wine32,
       false},
  };
  const std::string bytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, bytes);
  Answer(Md5Of(bytes), Url(kInstallerPath));
  auto labels = Labels(Url(kInstallerPath));
  labels["NeedStart_flag"] = "0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UsePackage(labels, {{"Installer.Runner", c.runner}});
    sim_.ClearRequests();
    auto record = std::make_shared<WindowRecord>();
    WorkerThreadSlots slots;
    uikit::MessageLoop loop;
    std::shared_ptr<TestWindow> window = OpenWindow(slots, loop, record);
    ASSERT_NE(window, nullptr);
    uikit::Page& page = window->GetPage();

    ASSERT_TRUE(window->Host().ClickControl("install_btn"));
    EXPECT_EQ(record->boxes, std::vector<int>{flow::MsgNoRunner});
    EXPECT_EQ(page.FindControl("main_tablayout")->GetCurSel(), 0);
    EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{c.flowError});
    EXPECT_TRUE(LogHas(c.logLine)) << log_->Text();
    EXPECT_TRUE(record->messages.empty());
    EXPECT_EQ(sim_.CountTo(kInstallerPath), 0u);

    if (c.appearsBeforeTheNextClick) {
      ASSERT_TRUE(winprogs::CopyProgram(winprogs::NativeInstaller(), c.runner));
      winprogs::SetProductName(c.runner, kProduct);
    }
    ASSERT_TRUE(window->Host().ClickControl("install_btn"));
    if (c.appearsBeforeTheNextClick) {
      ASSERT_TRUE(loop.RunUntil([&] { return record->EndSeen(); }));
      EXPECT_EQ(record->messages.back().first, WM_INSTALL_FINISHED);
      EXPECT_EQ(record->boxes, std::vector<int>{flow::MsgNoRunner});
      EXPECT_GT(sim_.CountTo(kInstallerPath), 0u);
    } else {
      EXPECT_EQ(record->boxes, (std::vector<int>{flow::MsgNoRunner, flow::MsgNoRunner}));
      EXPECT_TRUE(record->messages.empty());
    }
    loop.Post(window->GetHWND(), uikit::WM_CLOSE);
    loop.Run();
    window.reset();
    InstallUIMainWnd::WaitForAllThreadExit(slots);
    if (!c.appearsBeforeTheNextClick) {
      // Not a byte of the installer, even once the window's threads have ended.
      EXPECT_EQ(sim_.CountTo(kInstallerPath), 0u);
      EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>(2, c.flowError));
      EXPECT_TRUE(EventsOf("Download/3.Downloading...").empty());
    }
  }
}

// The installer ran and ended, but installed nothing: a non-zero exit code, or 0 without
// the product's program where it was told to install. Never the finished page.
class InstallerEndedWithoutInstalling : public InstallFlow {
 protected:
  void Run(InstallerFailure failure, const std::string& logLine, const std::string& reportCode) {
    ServeInstaller(true);
    auto record = RunAttempt();
    ExpectFailurePage(*record, failure, logLine);
    EXPECT_FALSE(LogHas(" install Finished"));
    auto reports = sim_.RequestsTo("/alert/api/exception/send");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].FormFields().find("exception_code")->second, reportCode);
    EXPECT_EQ(Funnels(), Concat({kDownloadFunnels, kCheckFunnels,
                                 {{"Installing", 0, "CoreFuncStart"}, {"Installing", 1, "ProgramInstall"},
                                  {"Installing", 0, "CoreFuncEnd"}}}));
    EXPECT_TRUE(winprogs::StartRecords(installDir_ + "/" + kProduct).empty());
  }
};

TEST_F(InstallerEndedWithoutInstalling, AFatalErrorWhileInstalling) {
  winprogs::MakeFail(runner_, 4);
  Run(InstallerFailure::ExitCode, " Installer exit code: 4 (a fatal error occurred while installing)",
      "Installer_Exit_Code_4");
}

TEST_F(InstallerEndedWithoutInstalling, ExitCodeZeroWithoutTheProduct) {
  winprogs::SetProductName(runner_, "elsewhere/Other.exe");
  Run(InstallerFailure::NoProduct, " Installer exit code: 0 (success)", "Installer_No_Product");
  EXPECT_TRUE(LogHas(" The installer ended with 0 but " + kProduct + " is not in "));
}

TEST_F(InstallFlow, AProcessNameThatIsNoPlainFileNameIsRefused) {
  const std::string bytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, bytes);
  Answer(Md5Of(bytes), Url(kInstallerPath), "../../bin/evil.exe");
  UsePackage(Labels(Url(kInstallerPath)));
  auto record = RunAttempt();
  EXPECT_TRUE(LogHas(" Process_name of the answer refused, not a plain file name: \"../../bin/evil.exe\"; "
                     "kept: " + kProduct))
      << log_->Text();
  // The embedded name was kept, so the installed product is the one started.
  ASSERT_TRUE(Eventually([&] { return winprogs::StartRecords(installDir_ + "/" + kProduct).size() == 1; }));
}

TEST_F(InstallFlow, AutomaticRunRestartsTheProgramThenStartsTheProduct) {
  // The settings file beside the program: test endpoints, unattended run, no reporting.
  testutil::WriteAll(root_ + "/app/qv_downloader.cfg", "[Settings]\nAutoRun=1\n");
  const std::string bytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, bytes);
  Answer(Md5Of(bytes), Url(kInstallerPath));
  UsePackage(Labels(Url(kInstallerPath)), {{"DownloadInfo.com", "http://127.0.0.1:9"}});
  // Nobody clicks: the window's own timer does.
  auto record = RunAttempt(false);
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  EXPECT_TRUE(LogInOrder({" Click install button", " install Finished, nWaitSeconds: ", " Force Exit 1",
                          " Force Exit 2", " Force Exit 3", " Force Exit 4", " Force Exit 5", " Force Exit 6",
                          " Force Exit 7 error code = 42, 0", " Force Exit 8"}))
      << log_->Text();
  // The download and its companions are gone; the lock is released once; a fresh
  // instance of the program was asked for; the product still started.
  for (const char* suffix : {"", ".xml", ".db"}) EXPECT_FALSE(platform::FileExists(Package() + suffix)) << suffix;
  EXPECT_TRUE(SingleInstanceMutexClosed());
  EXPECT_EQ(shell_.Calls(), std::vector<std::string>{"open " + root_ + "/app/vexlor_installer"});
  ASSERT_TRUE(Eventually([&] { return winprogs::StartRecords(installDir_ + "/" + kProduct).size() == 1; }));
  // Automatic-run mode reports nothing.
  EXPECT_TRUE(Events().empty());
}

TEST_F(InstallFlow, ARunningProductRefusesTheAttempt) {
  // A real process whose program file carries the product's name. The name is this
  // test's own, so that attempts of other tests running meanwhile do not see it.
  const std::string name = "VexlorRunningCheck.exe";
  const std::string running = root_ + "/programs/" + name;
  ASSERT_TRUE(winprogs::CopyProgram("/bin/sleep", running));
  FuntionImpl::SpawnRequest request;
  request.argv = {running, "600"};
  int error = 0;
  const pid_t pid = FuntionImpl::SpawnProgram(request, error);
  ASSERT_GT(pid, 0) << error;
  FuntionImpl::ChildProcess child(pid);
  ServeInstaller(true, name);
  auto record = RunAttempt(true, false);
  kill(pid, SIGKILL);
  EXPECT_TRUE(child.WaitFor(60000));

  EXPECT_EQ(record->boxes, std::vector<int>{3});
  EXPECT_TRUE(record->messages.empty()) << "no worker started";
  EXPECT_TRUE(LogHas(name + "," + name + "ID:" + std::to_string(pid))) << log_->Text();
  EXPECT_EQ(EventShapes(), kClickEvents);
  EXPECT_TRUE(sim_.RequestsTo(kInstallerPath).empty());
}

// The disk-space rules on filesystems chosen for the test: the package's size comes with
// the service's answer; the temporary folder (root_/tmp) and the install path
// (root_/programs/Vexlor) lie on the filesystems each case mounts.
class SpaceFlow : public InstallFlow {
 protected:
  static constexpr uint64_t kSize = 100 * 1000 * 1000;

  void Prepare() { ServeInstaller(false, kProduct, static_cast<long long>(kSize)); }
  platform::Filesystem Disk(const std::string& under, uint64_t device, uint64_t freeBytes, bool usb = false) {
    return ChosenFilesystems::Disk(root_ + under, device, freeBytes, usb);
  }
  void ExpectRefused(const std::shared_ptr<WindowRecord>& record, const std::string& label, const std::string& line) {
    EXPECT_EQ(record->boxes, std::vector<int>{11});
    EXPECT_TRUE(record->messages.empty());
    EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{"DL008"});
    EXPECT_EQ(EventsOf("Other/NoEnoughSpace"), std::vector<std::string>{label});
    EXPECT_TRUE(LogHas(line)) << log_->Text();
    EXPECT_TRUE(sim_.RequestsTo(kInstallerPath).empty());
    EXPECT_FALSE(platform::DirectoryExists(installDir_));
  }
};

TEST_F(SpaceFlow, FreeSpaceEqualToThePackageOnTheTemporaryFilesystemIsNotEnough) {
  Prepare();
  ChosenFilesystems disks({Disk("/tmp", 1, kSize), Disk("/programs", 2, 100 * kSize)});
  auto record = RunAttempt(true, false);
  const std::string size = std::to_string(kSize);
  ExpectRefused(record, "download_" + size, " PC space not enough1: " + size + "<=" + size);
}

TEST_F(SpaceFlow, ASingleFilesystemKeepsThePathAndRefuses) {
  // Package and product share the one filesystem: three times the size, and no more,
  // is not enough; there is nowhere roomier to go.
  Prepare();
  ChosenFilesystems disks({Disk("", 1, 3 * kSize)});
  auto record = RunAttempt(true, false);
  const std::string free = std::to_string(3 * kSize);
  ExpectRefused(record, "install_" + free, " PC space not enough2: " + free + "<=" + free);
  EXPECT_EQ(record->pathBox, root_ + "/programs/Vexlor");
}

TEST_F(SpaceFlow, TheInstallPathMovesToTheRoomiestFilesystem) {
  // Apart from the temporary folder's filesystem twice the size is not enough. The
  // roomiest candidate is on USB; the next is root_/big, where the install goes on.
  Prepare();
  platform::CreateDirectories(root_ + "/big");
  ChosenFilesystems disks({Disk("/tmp", 1, 10 * kSize), Disk("/programs", 2, 2 * kSize),
                           Disk("/big", 3, 20 * kSize), Disk("/stick", 4, 90 * kSize, true)});
  auto record = RunAttempt();
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  EXPECT_TRUE(record->boxes.empty());
  EXPECT_EQ(record->pathBox, root_ + "/big/Vexlor");
  EXPECT_TRUE(EventsOf("Other/FlowError").empty());
  EXPECT_TRUE(LogHas(" PC space not enough2: " + std::to_string(2 * kSize) + "<=" + std::to_string(2 * kSize)));
  const std::vector<std::string> args = winprogs::RecordedArgs(runner_);
  ASSERT_GE(args.size(), 5u);
  EXPECT_EQ(args[4], "/DIR=" + root_ + "/big/Vexlor/Vexlor Screen Recorder/");
  EXPECT_TRUE(platform::FileExists(root_ + "/big/Vexlor/Vexlor Screen Recorder/" + kProduct));
}

TEST_F(InstallFlow, AFolderWithAQuoteIsAPathErrorBeforeAnyDownload) {
  ServeInstaller(true);
  installPathText_ = root_ + "/programs/Ve\"xlor";
  auto record = RunAttempt(true, false);
  EXPECT_EQ(record->boxes, std::vector<int>{4});
  EXPECT_TRUE(record->messages.empty());
  EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{"DL009"});
  EXPECT_TRUE(LogHas(" The install directory holds a double quote, which the installer's command line cannot carry: " +
                     installPathText_ + "/Vexlor Screen Recorder"))
      << log_->Text();
  EXPECT_TRUE(sim_.RequestsTo(kInstallerPath).empty());
  EXPECT_FALSE(platform::DirectoryExists(installPathText_));
}

TEST_F(InstallFlow, AnInstallDirectoryThatCannotBeMadeRefusesTheAttempt) {
  ServeInstaller(true);
  // A file stands where a folder of the path should be.
  testutil::WriteAll(root_ + "/programs/taken", "a file");
  installPathText_ = root_ + "/programs/taken/Vexlor";
  auto record = RunAttempt(true, false);
  EXPECT_EQ(record->boxes, std::vector<int>{4});
  EXPECT_TRUE(record->messages.empty());
  EXPECT_EQ(EventsOf("Other/FlowError"), std::vector<std::string>{"DL009"});
  EXPECT_TRUE(sim_.RequestsTo(kInstallerPath).empty());
}

TEST_F(InstallFlow, ALateAsynchronousAnswerIsAbandoned) {
  const std::string bytes = InstallerBytes();
  sim_.AddFile(kInstallerPath, bytes);
  auto labels = Labels(Url(kInstallerPath));
  labels["NeedStart_flag"] = "0";
  UsePackage(labels);
  // The window's own query is answered only once the worker's has arrived, and with
  // another version than the one the worker is given.
  const std::string late = AnswerXml(Md5Of(bytes), Url(kInstallerPath), kProduct, 0, "9.9.9.9");
  const std::string current = AnswerXml(Md5Of(bytes), Url(kInstallerPath));
  std::atomic<int> queries{0};
  sim_.Handle("GET", MakerSim::kDownloadInfoPath, [&](const SimRequest&) {
    SimReply reply;
    reply.contentType = "text/xml";
    if (queries++ == 0) {
      sim_.WaitForRequests(MakerSim::kDownloadInfoPath, 2, 60000);
      reply.body = late;
    } else {
      reply.body = current;
    }
    return reply;
  });
  // Install is clicked while the window's query waits for its answer.
  beforeClick_ = [&] { ASSERT_TRUE(sim_.WaitForRequests(MakerSim::kDownloadInfoPath, 1, 60000)); };
  auto record = RunAttempt(true, true, false);
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  EXPECT_EQ(sim_.CountTo(MakerSim::kDownloadInfoPath), 2u);
  EXPECT_TRUE(LogHas(" GetDownloaderInfo(Async) abandon")) << log_->Text();
  // The record stayed as the worker loaded it.
  EXPECT_EQ(winprogs::RecordedArgs(runner_).at(0), Package());
  EXPECT_EQ(testutil::ReadAll(Package() + ".db").rfind("1.0.0.0###", 0), 0u);
}

TEST_F(InstallFlow, TheCrossEndAnswerDecidesWhetherTheTokenTravelsToTheInstaller) {
  ServeInstaller(false);
  struct Case {
    const char* answer;
    const char* tracking;
  };
  for (const Case& c : std::vector<Case>{{R"({"status":200,"msg":"ok"})", "Setup_ab12.exe"},
                                         {R"({"status":404,"msg":"unknown"})", "null"}}) {
    SCOPED_TRACE(c.answer);
    sim_.SetAnswer("GET", "/cross/download/checkCross", SimReply{200, c.answer, "application/json", {}});
    sim_.ClearRequests();
    platform::OverrideProgramPath(root_ + "/app/Setup_ab12.exe");
    auto record = RunAttempt();
    EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
    auto checks = sim_.RequestsTo("/cross/download/checkCross");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].query, "cross_end_id=ab12");
    const std::vector<std::string> args = winprogs::RecordedArgs(runner_);
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[7], "/sptrack");
    EXPECT_EQ(args[8], c.tracking);
  }
}

// The real thing: the signed Windows installer from the simulator runs under wine (a
// private prefix of the test build), installs the Windows product, and the product is
// started under wine and found running by the process search.
class WineInstallFlow : public InstallFlow {
 protected:
  void SetUp() override {
    if (winprogs::WindowsInstaller().empty())
      GTEST_SKIP() << "x86_64-w64-mingw32-gcc was not found when the build was configured";
    std::string why;
    if (!winefixture::Available(&why)) GTEST_SKIP() << why;
    std::string error;
    ASSERT_FALSE(winefixture::Prefix(&error).empty()) << error;
    wine_.reset(new winefixture::ScopedWineEnvironment);
    InstallFlow::SetUp();
    // The starters beside the program, as the build and vxpack put them.
    ASSERT_TRUE(winprogs::CopyStarters(root_ + "/app"));
  }
  // The Windows installer, signed by the test signer, on the simulator; `md5` is its digest.
  void PutSignedInstaller(std::string& md5) {
    const std::string dir = testutil::MakeTempDir("winsetup");
    std::string log;
    ASSERT_TRUE(signer_.SignCopy(winprogs::WindowsInstaller(), dir + "/setup.exe", &log)) << log;
    const std::string bytes = testutil::ReadAll(dir + "/setup.exe");
    sim_.AddFile(kInstallerPath, bytes);
    md5 = Md5Of(bytes);
  }
  // The signed Windows installer on the simulator, the service naming the product; the
  // deployment's default runner, wine.
  void ServeWindowsInstaller() {
    std::string md5;
    ASSERT_NO_FATAL_FAILURE(PutSignedInstaller(md5));
    Answer(md5, Url(kInstallerPath), kProduct);
    UsePackage(Labels(Url(kInstallerPath)), {{"Installer.Runner", "wine"}});
    platform::CreateDirectories(WorkFolder());
  }
  // The work folder the attempt downloads into; the Windows installer reads its control
  // files beside itself there.
  std::string WorkFolder() const { return root_ + "/tmp/VexlorScreenRecorder_setup/"; }
  std::string Downloaded() const { return WorkFolder() + "VexlorScreenRecorder_setup_1.0.0.0.exe"; }
  // The installer's command line as the log shows it.
  std::string LoggedLine() const {
    const std::string text = log_->Text(), mark = " [Start Install CmdLine]: ";
    const size_t at = text.find(mark);
    if (at == std::string::npos) return std::string();
    const size_t from = at + mark.size();
    return text.substr(from, text.find('\n', from) - from);
  }
  std::unique_ptr<winefixture::ScopedWineEnvironment> wine_;
};

TEST_F(WineInstallFlow, SignedWindowsInstallerInstallsAndTheProductStartsUnderWine) {
  const std::string productName = kProduct;
  // The product's uninstall key is named after it: a name of this run's own, since the
  // prefix is shared by every test run of the build.
  softwareName_ = "Vexlor Wine " + root_.substr(root_.rfind('-') + 1);
  ServeWindowsInstaller();
  // The product stays running once started, so that it can be found, and reads the
  // language where the installer's uninstall key keeps it.
  const std::string product = installDir_ + "/" + productName;
  platform::CreateDirectories(installDir_);
  winprogs::MakeProductHang(product);
  winprogs::SetProductName(Downloaded(), productName);
  languageIndex_ = 4;  // German
  winprogs::ReadRegistryValue(product, "HKLM",
                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + softwareName_ + "}_is1",
                              "Inno Setup: Language");

  auto record = RunAttempt();
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  EXPECT_TRUE(EventsOf("Other/FlowError").empty());
  EXPECT_TRUE(LogHas(" VerifyEmbeddedSignature result is 0, "));

  // The installer received its path in quotes and then exactly the logged line, and read
  // from it, by Delphi's rules, the directory (its folder has blanks; one backslash
  // ends it inside the quotes), the language and its log, in wine's drive form.
  const std::string winDir = winefixture::ToWinePath(installDir_) + "\\";
  const std::string winLog = winefixture::ToWinePath(root_ + "/tmp/") + softwareName_ + "_Setup_";
  const std::string logged = LoggedLine();
  EXPECT_EQ(logged.rfind(" /VERYSILENT /SP- /NORESTART /DIR=\"" + winDir + "\" /LANG=de /LOG=\"" + winLog, 0), 0u)
      << logged;
  EXPECT_EQ(winprogs::RecordedCommandLine(Package()), "\"" + winefixture::ToWinePath(Package()) + "\"" + logged);
  const std::vector<std::string> args = winprogs::RecordedArgs(Package());
  ASSERT_EQ(args.size(), 8u) << winprogs::RecordedCommandLine(Package());
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 5),
            (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + winDir, "/LANG=de"}));
  EXPECT_EQ(args[5].rfind("/LOG=" + winLog, 0), 0u) << args[5];
  EXPECT_EQ(args[6], "/sptrack");
  EXPECT_EQ(args[7], "null");  // no token in the program's name
  // The installer's own log, written by the Windows program into the temporary folder.
  std::string setupLog = args[5].substr(5);
  std::string linuxLog;
  ASSERT_TRUE(FuntionImpl::FromDriveForm(setupLog, linuxLog));
  EXPECT_NE(testutil::ReadAll(linuxLog).find("Installation process succeeded."), std::string::npos);

  // The product the Windows installer wrote was started under wine in its folder.
  EXPECT_TRUE(testutil::ReadAll(product) == testutil::ReadAll(winprogs::WindowsProduct()));
  ASSERT_TRUE(Eventually([&] { return platform::FileExists(winprogs::HangingMarker(product)); }));
  const auto starts = winprogs::StartRecords(product);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].exe, winefixture::ToWinePath(product));
  EXPECT_EQ(starts[0].cwd, winefixture::ToWinePath(installDir_));
  // The language chosen in the window, read by the product from wine's registry.
  EXPECT_EQ(starts[0].registry, "de");

  // The running-product check finds the wine process by the Windows program it runs.
  int byName = 0;
  std::string program;
  EXPECT_EQ(FuntionImpl::FindProcessByExactName(productName, byName, program), 1);
  EXPECT_EQ(program, productName);
  // The process search finds it too, and stops it.
  const int found = FuntionImpl::FindProcessByFullPath(product, false, false);
  ASSERT_GT(found, 0);
  std::string running;
  EXPECT_TRUE(FuntionImpl::ProcessProgramPath(found, running));
  EXPECT_EQ(running, product);
  EXPECT_EQ(FuntionImpl::FindProcessByFullPath(product, true, false), found);
  EXPECT_TRUE(Eventually([&] { return kill(found, 0) != 0; }));
}

// Under wine the installer's exit code comes back through the starter: an installer that
// fails, and one that ends with 0 but installs nothing, end on the failure page.
class WineInstallerEndedWithoutInstalling : public WineInstallFlow {
 protected:
  void Run(InstallerFailure failure, const std::string& logLine) {
    auto record = RunAttempt();
    ExpectFailurePage(*record, failure, logLine);
    EXPECT_TRUE(winprogs::InstallerStarted(Package()));
  }
};

TEST_F(WineInstallerEndedWithoutInstalling, AFatalErrorWhileInstalling) {
  ServeWindowsInstaller();
  winprogs::MakeFail(Downloaded(), 4);
  Run(InstallerFailure::ExitCode, " Installer exit code: 4 (a fatal error occurred while installing)");
}

TEST_F(WineInstallerEndedWithoutInstalling, ExitCodeZeroWithoutTheProduct) {
  ServeWindowsInstaller();
  winprogs::SetProductName(Downloaded(), "elsewhere/Other.exe");
  Run(InstallerFailure::NoProduct, " Installer exit code: 0 (success)");
  EXPECT_TRUE(platform::FileExists(installDir_ + "/elsewhere/Other.exe"));
}

// A whole installation as the maker sees it: the reporting service started as the
// program starts it, its library object sending to the simulator's collectors and log
// service; the Windows installer runs under wine. Every GA4 hit, funnel document and
// user-log request is read where it arrives, in arrival order.
class InstallAtTheCollectors : public WineInstallFlow {
 protected:
  void SetUp() override {
    WineInstallFlow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The program's name carries a cross-end token, which the service confirms.
    platform::OverrideProgramPath(root_ + "/app/vexlor_installer_CE42.bin");
    sim_.SetAnswer("GET", "/cross/download/checkCross",
                   SimReply{200, R"({"status":200,"msg":"ok"})", "application/json", {}});
    ServeGa4Collector(sim_);
    ServeAnalyticsCollector(sim_);
    ServeWeblogServices(sim_);
    // The reporting service as a new process has it.
    CSingleUserLog::Instance()->Reset();
    closesItself_ = true;
  }
  void TearDown() override {
    CSingleUserLog::Instance()->Reset();
    WineInstallFlow::TearDown();
  }

  // The signed Windows installer on the simulator, installing the product the service
  // names.
  void Serve(const char* adminFlag = "1") {
    std::string md5;
    ASSERT_NO_FATAL_FAILURE(PutSignedInstaller(md5));
    Answer(md5, Url(kInstallerPath), kProduct);
    std::map<std::string, std::string> settings = SimReportSettings(sim_);
    settings["Installer.Runner"] = "wine";
    auto labels = Labels(Url(kInstallerPath));
    labels["admin_flag"] = adminFlag;
    UsePackage(labels, settings);
    const std::string work = root_ + "/tmp/VexlorScreenRecorder_setup/";
    platform::CreateDirectories(work);
    testutil::WriteAll(work + "VexlorScreenRecorder_setup_1.0.0.0.exe.product-name", kProduct);
  }

  // The start-up's part (the reporting service with the deployment's library object and
  // its start values), the attempt through the window, and the exit's drain.
  std::shared_ptr<WindowRecord> Install() {
    bool create = false;
    const std::string work = WorkFolderFor(platform::TempFolder(), Url(kInstallerPath), create);
    if (create) platform::CreateDirectories(work);
    CSingleUserLog::Start()->SetReportParams(74, false, 3280, "1.0.0.0", "Vexlor Screen Recorder",
                                             Url(kInstallerPath), work);
    auto record = RunAttempt();
    CSingleUserLog::WaitThreadForExit();
    return record;
  }

  // What arrived at one collector, split by how it was sent: `waiting` events go out at
  // once on the reporting thread, ahead of what is still queued; `elsewhere` events come
  // from a thread of their own at no fixed place; the rest left the queues in order.
  struct Arrived {
    std::vector<std::string> queued, waiting, elsewhere;
  };
  static Arrived Split(const std::vector<std::pair<std::string, std::string>>& all,
                       const std::set<std::string>& waiting, const std::set<std::string>& elsewhere) {
    Arrived a;
    for (const auto& e : all)
      (waiting.count(e.first) ? a.waiting : elsewhere.count(e.first) ? a.elsewhere : a.queued).push_back(e.second);
    return a;
  }

  // Every GA4 hit as it arrived, keyed "category/action", shown "category/action/label"
  // with the labels of timings and machine facts as "*". The size goes out only when the
  // download's supervision looked at it, and the click's date and hour once per process:
  // those are left out.
  std::vector<std::pair<std::string, std::string>> Hits() const {
    static const std::set<std::string> measured = {
        "PC/SysOS", "PC/SysLanguage", "PC/SysScreenResolution", "Other/ClickToShowTime", "Other/AsyncGetCbsTime",
        "Other/MDownloadTime", "Other/DownloadSpeed", "Other/DownloadTime", "Other/MMD5CheckTime",
        "Other/MD5CheckTime", "Other/MInstallTime", "Other/InstallTime"};
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : sim_.RequestsTo(kSimGa4Path)) {
      const std::string key = h.Param("ep.qv_category") + "/" + h.Param("ep.qv_action");
      if (key == "Other/PackageSize" || key == "Download/StartTimeDate" || key == "Download/StartTimeHour") continue;
      out.emplace_back(key, key + "/" + (measured.count(key) ? "*" : h.Param("ep.qv_label")));
    }
    return out;
  }
  // Every funnel document as it arrived, keyed and shown "type/core/step/action".
  std::vector<std::pair<std::string, std::string>> Steps() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Json::Value& d : Documents()) {
      const Json::Value& a = d["actions"];
      const std::string step = a["event_type"].asString() + "/" + a["core_func_name"].asString() + "/" +
                               std::to_string(a["func_step"].asInt()) + "/" + a["event_action"].asString();
      out.emplace_back(step, step);
    }
    return out;
  }
  std::vector<Json::Value> Documents() const {
    std::vector<Json::Value> out;
    for (const auto& r : sim_.RequestsTo(kSimAnalyticsPath)) out.push_back(testutil::ParseJson(r.body));
    return out;
  }

  // What every path has in common: the user-log requests before anything else left,
  // the facts of every funnel document, and the steps up to the installer's end.
  void ExpectCommonArrivals() {
    std::vector<std::string> userLog;
    size_t firstCollected = 0, lastUserLog = 0, i = 0;
    for (const auto& r : sim_.Requests()) {
      ++i;
      if (r.path == kSimGa4Path || r.path == kSimAnalyticsPath) {
        if (!firstCollected) firstCollected = i;
      } else if (r.path == kSimServiceAddressPath || r.path == "/csv" || r.path == "/QueryUser" ||
                 r.path == "/AddUserLog") {
        userLog.push_back(r.path);
        lastUserLog = i;
      }
    }
    // A first run: the log service's address, then the location of a new identity.
    EXPECT_EQ(userLog, (std::vector<std::string>{kSimServiceAddressPath, "/csv"}));
    EXPECT_LT(lastUserLog, firstCollected) << "the identity comes before the first report";

    const std::vector<Json::Value> docs = Documents();
    for (size_t n = 0; n < docs.size(); ++n) {
      const Json::Value& c = docs[n]["common"];
      SCOPED_TRACE(Steps()[n].second);
      EXPECT_EQ(c["product_version"], "1.0.0.0");
      EXPECT_EQ(c["tools_lang"], "en");
      EXPECT_EQ(c["cross_end_id"], "CE42");
      EXPECT_EQ(c["is_new"], 1);
      EXPECT_EQ(c["product"], "Vexlor Screen Recorder");
      EXPECT_EQ(docs[n].isMember("start"), n == 0);
    }
    if (!docs.empty()) {
      EXPECT_EQ(docs[0]["start"]["entry"], "install");
    }
  }

  static const std::vector<std::string> kQueuedHits;
  static const std::vector<std::string> kQueuedSteps;
  static const std::set<std::string> kWaitingHits;
};

const std::vector<std::string> InstallAtTheCollectors::kQueuedHits = {
    "CrashRate/Start/", "PC/SysOS/*", "PC/SysLanguage/*", "PC/SysScreenResolution/*", "Download/1.Launch/",
    "Other/ClickToShowTime/*", "Download/2.DownStart/", "Other/SetLanguage/English", "Other/SetPath/",
    "Download/3.Downloading.../First", "Other/Download/Success/Null/Null/Null/Null", "Other/MDownloadTime/*",
    "Other/DownloadSpeed/*", "Other/DownloadTime/*", "Download/Md5CheckStart/", "Other/MMD5CheckTime/*",
    "Other/MD5CheckTime/*", "Download/Md5CheckFinsh/", "Download/4.DownFinsh/First",
    "Download/5.ProgramInstall/First", "Other/MInstallTime/*", "Download/6.ProgramFinsh/First",
    "Other/InstallTime/*", "Other/ProductVersion/1.0.0.0"};
const std::vector<std::string> InstallAtTheCollectors::kQueuedSteps = {
    "Keypoint/null/0/Start",
    "CoreFuncEvent/BeforeDownload/0/CoreFuncStart", "CoreFuncEvent/BeforeDownload/1/Launch",
    "CoreFuncEvent/BeforeDownload/0/CoreFuncEnd",
    "CoreFuncEvent/Downloading/0/CoreFuncStart", "CoreFuncEvent/Downloading/1/DownStart",
    "CoreFuncEvent/Downloading/2/Downloading", "CoreFuncEvent/Downloading/3/DownFinsh",
    "CoreFuncEvent/Downloading/0/CoreFuncEnd",
    "CoreFuncEvent/Md5Check/0/CoreFuncStart", "CoreFuncEvent/Md5Check/1/Md5CheckStart",
    "CoreFuncEvent/Md5Check/2/Md5CheckFinsh", "CoreFuncEvent/Md5Check/0/CoreFuncEnd",
    "CoreFuncEvent/Installing/0/CoreFuncStart", "CoreFuncEvent/Installing/1/ProgramInstall",
    "CoreFuncEvent/Installing/2/ProgramFinsh", "CoreFuncEvent/Installing/0/CoreFuncEnd",
    "CoreFuncEvent/Starting/0/CoreFuncStart", "CoreFuncEvent/Starting/1/ProgramLaunch",
    "CoreFuncEvent/Starting/2/StartWindow", "CoreFuncEvent/Starting/0/CoreFuncEnd"};
// With Gif_duration 0 the launch events and the close go out waiting.
const std::set<std::string> InstallAtTheCollectors::kWaitingHits = {"Download/7.ProgramLaunch",
                                                                    "Download/9.StartWindow", "CrashRate/Close"};

TEST_F(InstallAtTheCollectors, InstalledAndStartedTheProduct) {
  Serve();
  auto record = Install();
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}));
  ExpectCommonArrivals();

  Arrived hits = Split(Hits(), kWaitingHits, {"Other/AsyncGetCbsTime"});
  EXPECT_EQ(hits.queued, kQueuedHits);
  EXPECT_EQ(hits.waiting, (std::vector<std::string>{"Download/7.ProgramLaunch/", "Download/9.StartWindow/0",
                                                    "CrashRate/Close/close07"}));
  EXPECT_EQ(hits.elsewhere, std::vector<std::string>{"Other/AsyncGetCbsTime/*"});

  Arrived steps = Split(Steps(), {"Keypoint/Starting/0/Close"}, {});
  EXPECT_EQ(steps.queued, kQueuedSteps);
  EXPECT_EQ(steps.waiting, std::vector<std::string>{"Keypoint/Starting/0/Close"});
}

// The product's program is not where the service said: the installer ran, the start
// fails with DL019, which opens the flow-error sequence; the close ends it.
// The product is installed where the service said, but the desktop's file manager, which
// starts it for a program without administrator rights, cannot.
TEST_F(InstallAtTheCollectors, InstalledButTheProductDidNotStart) {
  Serve("0");
  shell_.FailStarts(2);
  auto record = Install();
  // The user is told before the window closes.
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0},
                                        {WM_SETUP_STARTED, 0},
                                        {WM_INSTALL_FINISHED, 0},
                                        {WM_PRODUCT_NOT_STARTED, 0}}));
  ExpectCommonArrivals();

  Arrived hits = Split(Hits(), kWaitingHits, {"Other/AsyncGetCbsTime"});
  std::vector<std::string> queued = kQueuedHits;
  queued.insert(queued.end(), {"Other/StartWindowError/2", "Other/FlowError/DL019"});
  EXPECT_EQ(hits.queued, queued);
  EXPECT_EQ(hits.waiting, (std::vector<std::string>{"Download/7.ProgramLaunch/", "Download/9.StartWindow/0",
                                                    "CrashRate/Close/close07"}));
  EXPECT_EQ(hits.elsewhere, std::vector<std::string>{"Other/AsyncGetCbsTime/*"});

  const std::set<std::string> waiting = {"CoreFuncEvent/FlowError/0/CoreFuncEnd", "Keypoint/Starting/0/Close"};
  Arrived steps = Split(Steps(), waiting, {});
  std::vector<std::string> queuedSteps = kQueuedSteps;
  queuedSteps.insert(queuedSteps.end(), {"CoreFuncEvent/FlowError/0/CoreFuncStart", "CoreFuncEvent/FlowError/1/DL019"});
  EXPECT_EQ(steps.queued, queuedSteps);
  EXPECT_EQ(steps.waiting, (std::vector<std::string>{"CoreFuncEvent/FlowError/0/CoreFuncEnd", "Keypoint/Starting/0/Close"}));
}

// Every request of a whole installation, the program's (the download information, the
// cross-end check, the installer's download) and the reporting library's (the log
// service, the location, the collectors), goes through tinyproxy wanting a password,
// whichever source names it: the environment (the password in the address), the desktop's
// manual settings (the password in them), or the desktop's automatic configuration (a PAC
// file on the simulator naming tinyproxy for its host; the password the desktop keeps for
// that proxy). tinyproxy connects to the simulator from an address of its own, so every
// request the simulator received came from there, and those in the clear carry its "Via"
// (a tunnel's cannot). Only the PAC file itself is read direct. Neither the password nor
// the user name reaches the log.
struct ProxySource {
  enum Kind { Environment, DesktopSettings, DesktopAutomaticConfiguration };
  Kind kind;
  const char* name;
};

class InstallThroughTinyproxy : public InstallAtTheCollectors, public ::testing::WithParamInterface<ProxySource> {};

TEST_P(InstallThroughTinyproxy, EveryRequestOfTheProgramAndItsReportsGoesThroughTheProxy) {
  const ProxySource::Kind kind = GetParam().kind;
  const bool pac = kind == ProxySource::DesktopAutomaticConfiguration;
  const std::string missing = pac ? MissingPacRunner() : TinyProxy::Binary().empty() ? "tinyproxy (tinyproxy-bin)" : "";
  if (!missing.empty()) GTEST_SKIP() << missing << " is missing (scripts/install-deps.sh installs it)";
  std::unique_ptr<testutil::ScopedSessionBus> bus;
  if (pac) {
    bus.reset(new testutil::ScopedSessionBus);
    ASSERT_TRUE(bus->Ok()) << "dbus-daemon did not start";
  }
  const char kProxyAddress[] = "127.0.0.2";
  TinyProxy proxy;
  ASSERT_TRUE(proxy.Start("vxuser3", "Secret-f8d2", kProxyAddress)) << proxy.Error();
  std::map<std::string, std::string> vars;
  if (kind == ProxySource::Environment)
    vars = {{"http_proxy", "http://vxuser3:Secret-f8d2@PROXY"}, {"https_proxy", "http://vxuser3:Secret-f8d2@PROXY"}};
  const auto env = testutil::ProxyEnvironment(vars, proxy.HostAndPort());
  testutil::DesktopProxySettings desktop;
  if (kind == ProxySource::DesktopSettings) desktop.Manual(proxy.Port(), {}, "vxuser3", "Secret-f8d2");
  if (pac) {
    SimFileOptions options;
    options.contentType = "application/x-ns-proxy-autoconfig";
    sim_.AddFile("/proxy.pac", proxy.PacFile("127.0.0.1"), options);
    desktop.Automatic(sim_.HttpUrl("/proxy.pac", "localhost"));
    desktop.Authentication(proxy.Port(), "vxuser3", "Secret-f8d2");
  }
  Serve();
  auto record = Install();
  EXPECT_EQ(record->messages, (Messages{{WM_VERIFY_STARTED, 0}, {WM_SETUP_STARTED, 0}, {WM_INSTALL_FINISHED, 0}}))
      << log_->Text();
  ExpectCommonArrivals();
  EXPECT_EQ(Split(Hits(), kWaitingHits, {"Other/AsyncGetCbsTime"}).queued, kQueuedHits) << "every report arrived";

  std::set<std::string> through;
  for (const SimRequest& r : sim_.Requests()) {
    const std::string what = std::string(r.tls ? "https " : "http ") + r.method + " " + r.path;
    if (pac && r.path == "/proxy.pac") {
      EXPECT_EQ(r.peer, "127.0.0.1") << "the configuration file is read direct";
      continue;
    }
    through.insert(what);
    EXPECT_EQ(r.peer, kProxyAddress) << what;
    if (!r.tls) {
      EXPECT_NE(r.Header("Via").find("tinyproxy"), std::string::npos) << what;
    }
  }
  // Each of the program's and the library's kinds of request was among them.
  std::string seen;
  for (const std::string& w : through) seen += w + "\n";
  for (const std::string& want :
       {std::string("http GET ") + MakerSim::kDownloadInfoPath, std::string("http GET /cross/download/checkCross"),
        std::string("http HEAD ") + kInstallerPath, std::string("http GET ") + kInstallerPath,
        std::string("http GET ") + kSimServiceAddressPath, std::string("http GET /csv"),
        std::string("https POST ") + kSimGa4Path, std::string("https POST ") + kSimAnalyticsPath})
    EXPECT_EQ(through.count(want), 1u) << want << "\n" << seen;
  if (pac) {
    EXPECT_FALSE(sim_.RequestsTo("/proxy.pac").empty()) << "the configuration file was read";
  }
  const std::string text = log_->Text();
  for (const char* secret : {"Secret", "vxuser"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Sources, InstallThroughTinyproxy,
                         ::testing::Values(ProxySource{ProxySource::Environment, "Environment"},
                                           ProxySource{ProxySource::DesktopSettings, "DesktopSettings"},
                                           ProxySource{ProxySource::DesktopAutomaticConfiguration,
                                                       "DesktopAutomaticConfiguration"}),
                         [](const ::testing::TestParamInfo<ProxySource>& source) { return source.param.name; });

}  // namespace
