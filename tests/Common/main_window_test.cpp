// The main window driven as the user and the install worker drive it: clicks and links
// through the window's view, the language list, the panels and their heights, Browse
// and the install path, the worker's messages and the end pages, the progress texts,
// the close request and the close points, every kind of message box, and the starting
// window. The process-wide package is the built skin.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/CAlientWnd.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/LanguageTable.h"
#include "Common/MessageBoxWnd.h"
#include "Common/ProgressCarousel.h"
#include "Common/TextFormat.h"
#include "Common/WorkerThreads.h"
#include "TestUtil.h"
#include "flow/FlowCatalogue.h"
#include "package/SkinPackage.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "config/Configure.h"
#include "net/ProxyCredentials.h"
#include "uikit/Accessibility.h"
#include "uikit/CairoHandles.h"
#include "uikit/HeadlessHost.h"
#include "uikit/MessageLoop.h"
#include "uikit/PageView.h"

using common::CAlientWnd;
using common::InstallUIMainWnd;
using common::MessageBoxWnd;
using common::ProgressCarousel;
using common::WorkerThreadSlots;
using flow::WM_DOWNLOAD_FAILED;
using flow::WM_INSTALL_FINISHED;
using flow::WM_PACKAGE_SAVED;
using flow::WM_SETUP_STARTED;
using flow::WM_SETUP_TIMEOUT;
using flow::WM_SIGNATURE_FAILED;
using flow::WM_VERIFY_STARTED;

namespace {

// A window whose message boxes are recorded, and whose answers a test chooses.
class BoxWindow : public InstallUIMainWnd {
 public:
  using InstallUIMainWnd::InstallUIMainWnd;
  int ShowMessageBox(int kind) override {
    boxes.push_back(kind);
    return InstallUIMainWnd::ShowMessageBox(kind);
  }
  std::vector<int> boxes;
};

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.reset(new testutil::ScopedUserFolders("mainwnd"));
    root_ = folders_->root();
    env_.emplace_back(new testutil::ScopedEnv("LANG", "C"));
    registry_.reset(new testutil::ScopedRegistry);
    ASSERT_TRUE(package::SkinPackage::Process().Open(testutil::OfflineSkinZipBytes()));
    window_ = std::make_shared<BoxWindow>(slots_);
    ASSERT_TRUE(window_->Create(loop_, "Vexlor Screen Recorder"));
    page_ = &window_->GetPage();
  }

  void TearDown() override {
    MessageBoxWnd::SetResponder(nullptr);
    InstallUIMainWnd::SetFolderChooser(nullptr);
    if (window_) Close();
    InstallUIMainWnd::WaitForAllThreadExit(slots_);
  }

  // Ends the window the way the kit does, and lets the object go.
  void Close() {
    loop_.Post(window_->GetHWND(), uikit::WM_CLOSE);
    loop_.Run();
    window_ = nullptr;
  }

  uikit::Control* C(const std::string& name) { return page_->FindControl(name); }
  std::string Text(const std::string& name) { return C(name) ? C(name)->GetText() : "<missing>"; }
  void Link(const std::string& name) {
    uikit::Notify n;
    n.type = "link";
    n.sender = C(name);
    window_->Notify(n);
  }
  void Answer(const std::string& button) {
    MessageBoxWnd::SetResponder([button](MessageBoxWnd& box) { box.OnClick(button); });
  }
  // The state of the progress page after the install started, without a worker.
  void ToProgressPage(int progress) {
    C("main_tablayout")->SelectItem(1);
    C("page_layout")->SelectItem(1);
    window_->SetProgress(progress);
  }

  std::unique_ptr<testutil::ScopedUserFolders> folders_;
  std::string root_;
  std::vector<std::unique_ptr<testutil::ScopedEnv>> env_;
  std::unique_ptr<testutil::ScopedRegistry> registry_;
  uikit::ManualClock clock_;
  uikit::MessageLoop loop_{clock_};
  WorkerThreadSlots slots_;
  std::shared_ptr<BoxWindow> window_;
  uikit::Page* page_ = nullptr;
};

TEST_F(MainWindow, StartsCollapsedInTheInterfaceLanguageWithTheDefaultPath) {
  EXPECT_EQ(window_->WindowHeight(), 360);
  EXPECT_EQ(window_->LanguageIndex(), 0);
  EXPECT_EQ(Text("install_btn"), "Install");
  EXPECT_EQ(Text("space_free"), "Space available : 0.0GB");
  EXPECT_EQ(Text("install_file_path_edit"), platform::ProgramFilesFolder() + "/Vexlor");
  EXPECT_EQ(window_->GetInstallPath(), platform::ProgramFilesFolder() + "/Vexlor/Vexlor Screen Recorder");
  for (const char* hidden : {"text_fail_retry", "text_fail_advice", "img_warning"})
    EXPECT_FALSE(C(hidden)->IsVisible()) << hidden;
  EXPECT_EQ(window_->CarouselFrameCount(), 3);
}

// Every shown language, picked in the combo box through the view: each text of the
// language's "install_page" lands on the control of its name, the licence text and the
// licence height follow the language, and the space texts are filled in.
TEST_F(MainWindow, ChoosingALanguageChangesEveryTextAndTheLicenceHeight) {
  const int kHeights[16] = {1540, 1490, 1265, 1610, 1655, 1580, 1615, 1465,
                            1365, 1515, 1265, 1345, 1655, 1540, 1540, 1540};
  uikit::Control* combo = C("language_combox");
  for (int index : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}) {
    SCOPED_TRACE(index);
    ASSERT_TRUE(window_->Host().View().SelectComboItem(*combo, index, true));
    EXPECT_EQ(window_->LanguageIndex(), index);
    common::language::Entries entries;
    ASSERT_TRUE(common::language::ReadPage(index, "install_page", entries));
    int checked = 0;
    for (const auto& e : entries) {
      if (e.first == "space_need" || e.first == "space_free" || !C(e.first)) continue;
      EXPECT_EQ(Text(e.first), e.second) << e.first;
      ++checked;
    }
    EXPECT_GE(checked, 12);
    EXPECT_EQ(Text("license_text"), Text(common::language::LicenceControl(index)));
    EXPECT_EQ(C("license_text_layout")->GetAttribute("height"), std::to_string(kHeights[index]));
    EXPECT_EQ(Text("space_free").find('%'), std::string::npos) << Text("space_free");
  }
}

TEST_F(MainWindow, LicenceHeightOfChineseDependsOnTheSite) {
  struct Case { int index, site, height; };
  for (const Case& c : {Case{2, 74, 1265}, Case{2, 93, 2070}, Case{2, 290, 2070}, Case{11, 93, 1345},
                        Case{16, 0, 1345}, Case{19, 0, 1580}, Case{20, 0, 1935}, Case{-1, 0, 1935}})
    EXPECT_EQ(common::language::LicenceHeight(c.index, c.site), c.height)
        << c.index << " " << c.site;
  InstallUIMainWnd::StartValues values = window_->Values();
  values.m_iSiteId = 93;
  window_->SetValues(values);
  window_->SetLanguageIndex(2);
  window_->ApplyLanguage();
  EXPECT_EQ(C("license_text_layout")->GetAttribute("height"), "2070");
}

// The selection rule: a hidden item falls back to item 0, or to the first shown one.
TEST_F(MainWindow, HiddenLanguagesFallBack) {
  uikit::Control* combo = C("language_combox");
  struct Case { int wanted; bool hideFirst; int chosen; };
  for (const Case& c : {Case{11, false, 11}, Case{16, false, 0}, Case{19, false, 0}, Case{25, false, 0},
                        Case{16, true, 1}, Case{3, true, 3}}) {
    combo->GetItemAt(0)->SetVisible(!c.hideFirst);
    EXPECT_EQ(window_->SelectLanguage(c.wanted), c.chosen) << c.wanted;
    EXPECT_EQ(combo->GetCurSel(), c.chosen);
    EXPECT_EQ(window_->LanguageIndex(), c.chosen);
  }
}

// The two panel toggles share the panel: (action, expected tab of set_layout, height).
TEST_F(MainWindow, LicenceAndSettingsPanelsOpenAndClose) {
  struct Step { const char* action; int tab; int height; };
  const Step steps[] = {{"license_link", 0, 560}, {"license_link", 0, 360},   {"install_setting", 1, 560},
                        {"license_link", 0, 560}, {"install_setting", 1, 560}, {"install_setting", 1, 360},
                        {"license_link", 0, 560}};
  for (const Step& s : steps) {
    if (std::string(s.action) == "license_link")
      Link("license_link");
    else
      ASSERT_TRUE(window_->Host().ClickControl(s.action));
    EXPECT_EQ(C("set_layout")->GetCurSel(), s.tab) << s.action;
    EXPECT_EQ(window_->WindowHeight(), s.height) << s.action;
    EXPECT_EQ(window_->Host().View().Height(), s.height);
  }
}

TEST_F(MainWindow, ConsentBoxEnablesInstall) {
  uikit::Control* install = C("install_btn");
  const bool ticked = uikit::IsSelected(*C("license_checkbox"));
  ASSERT_TRUE(window_->Host().ClickControl("license_checkbox"));
  EXPECT_EQ(uikit::IsEnabled(*install), !ticked);
  EXPECT_NE(uikit::IsSelected(*C("license_checkbox")), ticked);
  window_->OnClick(C("license_checkbox"));
  EXPECT_EQ(uikit::IsEnabled(*install), ticked);
}

// Browse: (chosen folder or cancel, text of the path box afterwards, result).
TEST_F(MainWindow, BrowseWritesTheFolderWithVexlor) {
  const std::string apps = root_ + "/Apps";
  platform::CreateDirectories(apps);
  platform::CreateDirectories(root_ + "/Vexlor/here");
  struct Case { std::string chosen; bool cancel; std::string text; int result; };
  const std::string before = Text("install_file_path_edit");
  const Case cases[] = {{"", true, before, -1},
                        {apps, false, apps + "/Vexlor", 0},
                        {apps + "/", false, apps + "/Vexlor", 0},
                        {root_ + "/Vexlor/here", false, root_ + "/Vexlor/here", 0},
                        {"", true, root_ + "/Vexlor/here", -1}};
  for (const Case& c : cases) {
    InstallUIMainWnd::SetFolderChooser([c](std::string& folder) {
      folder = c.chosen;
      return !c.cancel;
    });
    EXPECT_EQ(window_->Browse(), c.result) << c.chosen;
    EXPECT_EQ(Text("install_file_path_edit"), c.text);
  }
  // The browsed folder's volume has room, so the amount is no longer 0.0.
  EXPECT_NE(Text("space_free"), "Space available : 0.0GB");
  EXPECT_EQ(Text("space_free").rfind("Space available : ", 0), 0u);
}

TEST_F(MainWindow, BrowseButtonAsksTheChooser) {
  int asked = 0;
  InstallUIMainWnd::SetFolderChooser([&asked](std::string&) { return ++asked, false; });
  C("set_layout")->SelectItem(1);
  window_->SetWindowHeight(560);
  ASSERT_TRUE(window_->Host().ClickControl("browser_btn"));
  EXPECT_EQ(asked, 1);
}

// The install path: the product folder is added unless the text names it already.
TEST_F(MainWindow, InstallPathAddsTheProductFolderOnce) {
  struct Case { const char* text; const char* path; };
  for (const Case& c : {Case{"/opt/Vexlor", "/opt/Vexlor/Vexlor Screen Recorder"},
                        Case{"/home/u/.local/opt/Vexlor", "/home/u/.local/opt/Vexlor/Vexlor Screen Recorder"},
                        Case{"/srv/Vexlor Screen Recorder", "/srv/Vexlor Screen Recorder"},
                        Case{"/srv/vexlor screen recorder", "/srv/vexlor screen recorder/Vexlor Screen Recorder"}}) {
    C("install_file_path_edit")->SetText(c.text);
    EXPECT_EQ(window_->GetInstallPath(), c.path);
  }
}

// The language chosen in the list goes where the installed product reads it: (downloader
// id, hive, key, value name, value) for Portuguese.
TEST_F(MainWindow, ChosenLanguageIsWrittenForTheProduct) {
  // The server checks end first: the query's answer would take the record over.
  InstallUIMainWnd::WaitForAllThreadExit(slots_);
  ASSERT_TRUE(window_->Host().View().SelectComboItem(*C("language_combox"), 7, true));
  struct Case { int downloaderId; platform::Hive hive; const char* key; const char* name; const char* value; };
  const char* uninstall = "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Vexlor Screen Recorder}_is1";
  const char* uninstall32 = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Vexlor Screen Recorder}_is1";
  for (const Case& c : {Case{114, platform::Hive::CurrentUser, "Software\\Quorvelane\\Drovix", "Lang", "pt_BR"},
                        Case{104, platform::Hive::CurrentUser, "Software\\Pellucasta\\Kelvrano", "kCurrentLanguage", "English"},
                        Case{168, platform::Hive::LocalMachine, uninstall, "Inno Setup: Language", "pt"}}) {
    window_->GetConfigure()->Downloader_id = c.downloaderId;
    window_->GetConfigure()->Software_name = "Vexlor Screen Recorder";
    EXPECT_TRUE(window_->WriteProductLanguage()) << c.downloaderId;
    std::string value;
    EXPECT_TRUE(platform::Registry::GetString(c.hive, c.key, c.name, value) ||
                (c.hive == platform::Hive::LocalMachine &&
                 platform::Registry::GetString(c.hive, uninstall32, c.name, value)))
        << c.downloaderId;
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(MainWindow, ProgressTextFollowsTheValueInTheCurrentLanguage) {
  window_->SetProgress(79);
  EXPECT_EQ(uikit::ProgressValue(*C("install_progress")), 79);
  EXPECT_NE(Text("install_label").find("79%"), std::string::npos) << Text("install_label");
  EXPECT_EQ(Text("install_label").find("%%"), std::string::npos);
  // From a worker thread the bar moves on the window's thread.
  std::thread([this] { window_->SetProgress(42); }).join();
  EXPECT_EQ(window_->GetProgress(), 42);
  loop_.RunPending();
  EXPECT_EQ(uikit::ProgressValue(*C("install_progress")), 42);
  EXPECT_NE(Text("install_label").find("42%"), std::string::npos);
}

// The creeping progress: 80 then +1 every 2 s up to 90; 90 then +1 every 5 s up to 99.
TEST_F(MainWindow, ProgressCreepsWhileCheckingAndInstalling) {
  ToProgressPage(0);
  loop_.Post(window_->GetHWND(), WM_VERIFY_STARTED);
  loop_.RunPending();
  EXPECT_EQ(window_->GetProgress(), 80);
  loop_.RunFor(2000 * 3);
  EXPECT_EQ(window_->GetProgress(), 83);
  loop_.RunFor(2000 * 20);
  EXPECT_EQ(window_->GetProgress(), 90);
  EXPECT_FALSE(loop_.HasTimer(window_->GetHWND(), 1920));
  loop_.Post(window_->GetHWND(), WM_SETUP_STARTED);
  loop_.RunFor(5000 * 4);
  EXPECT_EQ(window_->GetProgress(), 94);
  window_->MarkSetupDone();
  loop_.RunFor(5000 * 2);
  EXPECT_EQ(window_->GetProgress(), 94);
  EXPECT_FALSE(loop_.HasTimer(window_->GetHWND(), 1921));
}

// The worker's failure messages: (message, wParam, box kind). Each ends on the failure
// page with "Try again", closes without asking, and at the close point "close05".
TEST_F(MainWindow, FailureMessagesShowTheirBoxAndTheFailurePage) {
  struct Case { uint32_t msg; uintptr_t w; int kind; };
  for (const Case& c : {Case{WM_DOWNLOAD_FAILED, 9, 9}, Case{WM_DOWNLOAD_FAILED, 10, 10},
                        Case{WM_DOWNLOAD_FAILED, 11, 10}, Case{WM_DOWNLOAD_FAILED, 14, 8},
                        Case{WM_DOWNLOAD_FAILED, 3, 8}, Case{WM_SETUP_TIMEOUT, 0, 6},
                        Case{WM_SIGNATURE_FAILED, 0, 7}}) {
    SCOPED_TRACE(c.msg);
    SCOPED_TRACE(c.w);
    ToProgressPage(30);
    for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"}) C(name)->SetVisible(false);
    window_->SetCloseKind(2);
    window_->boxes.clear();
    loop_.Post(window_->GetHWND(), c.msg, c.w);
    loop_.RunPending();
    EXPECT_EQ(window_->boxes, std::vector<int>{c.kind});
    EXPECT_EQ(C("main_tablayout")->GetCurSel(), 0);
    for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning", "start_app"})
      EXPECT_TRUE(C(name)->IsVisible()) << name;
    EXPECT_FALSE(C("text_startshortcut")->IsVisible());
    EXPECT_EQ(Text("start_app"), "Try again");
    EXPECT_EQ(window_->CloseKind(), 1);
    EXPECT_EQ(window_->ClosePoint().first, "close05");
    EXPECT_FALSE(loop_.HasTimer(window_->GetHWND(), 2000));
  }
  window_->CloseRequest();  // close-confirmation kind 1: no question
  EXPECT_EQ(window_->boxes, std::vector<int>{7});
  EXPECT_FALSE(window_->IsWindowShown());
  loop_.Run();
  window_ = nullptr;
}

// The close points by page state: (main tab, page tab, progress, failure texts,
// starting flag, point, phase).
TEST_F(MainWindow, ClosePointsFollowThePageState) {
  struct Case { int mainTab, pageTab, progress; bool failed, starting; const char* point; const char* phase; };
  const Case cases[] = {{0, 0, 0, false, false, "close01", "BeforeDownload"},
                        {1, 1, 0, false, false, "close02", "Downloading"},
                        {1, 1, 79, false, false, "close02", "Downloading"},
                        {1, 1, 80, false, false, "close04", "Md5Check"},
                        {1, 1, 90, false, false, "close04", "Md5Check"},
                        {1, 1, 91, false, false, "close03", "Installing"},
                        {0, 1, 100, true, false, "close05", "Installing"},
                        {0, 1, 100, false, true, "close07", "Starting"},
                        {0, 1, 100, false, false, "close06", "Installing"}};
  for (const Case& c : cases) {
    C("main_tablayout")->SelectItem(c.mainTab);
    C("page_layout")->SelectItem(c.pageTab);
    window_->SetProgress(c.progress);
    C("text_fail_retry")->SetVisible(c.failed);
    window_->SetStarting(c.starting);
    EXPECT_EQ(window_->ClosePoint(), std::make_pair(std::string(c.point), std::string(c.phase)));
  }
  window_->SetStarting(false);
}

// The end messages: installed (Start shows, closing without asking at "close06") and
// package saved (progress 100).
TEST_F(MainWindow, EndMessagesBringUpTheEndPage) {
  for (uint32_t msg : {WM_PACKAGE_SAVED, WM_INSTALL_FINISHED}) {
    ToProgressPage(85);
    window_->SetCloseKind(2);
    loop_.Post(window_->GetHWND(), msg);
    loop_.RunPending();
    EXPECT_EQ(C("main_tablayout")->GetCurSel(), 0);
    EXPECT_EQ(C("page_layout")->GetCurSel(), 1);
    EXPECT_EQ(window_->CloseKind(), 1);
    EXPECT_EQ(window_->ClosePoint().first, "close06");
    EXPECT_TRUE(window_->boxes.empty());
  }
  EXPECT_TRUE(C("start_app")->IsVisible());
  EXPECT_FALSE(C("text_startshortcut")->IsVisible());
}

// The close button on the settings page asks the cancel question (kind 2): "no" keeps
// the window; "yes" hides it and closes it.
TEST_F(MainWindow, CloseOnTheSettingsPageAsksFirst) {
  Answer("btn_no");
  ASSERT_TRUE(window_->Host().ClickControl("closebtn"));
  EXPECT_EQ(window_->boxes, std::vector<int>{2});
  loop_.RunPending();
  EXPECT_TRUE(loop_.IsWindow(window_->GetHWND()));
  EXPECT_TRUE(window_->IsWindowShown());
  EXPECT_EQ(window_->ClosePoint().first, "close01");

  Answer("btn_yes");
  ASSERT_TRUE(window_->Host().ClickControl("closebtn"));
  EXPECT_FALSE(window_->IsWindowShown());
  const uikit::WindowId id = window_->GetHWND();
  loop_.Run();
  window_ = nullptr;
  EXPECT_FALSE(loop_.IsWindow(id));
}

TEST_F(MainWindow, MinimiseButtonsMinimiseAndABoxRestores) {
  ASSERT_TRUE(window_->Host().ClickControl("minbtn"));
  EXPECT_TRUE(window_->IsMinimized());
  Answer("closebtn");
  window_->ShowMessageBox(4);
  EXPECT_FALSE(window_->IsMinimized());
}

// Every kind: (kind, description id, yes id, no id, no button shown, icon). A kind
// without a row shows empty texts; kind 5 keeps its own page's texts.
TEST_F(MainWindow, EveryMessageBoxKindTakesItsTextsAndIcon) {
  const char* help = "skin\\message_help.png";
  const char* excl = "skin\\message_exclamation.png";
  struct Case { int kind; const char* describe; const char* yes; const char* no; bool noShown; const char* icon; };
  const Case cases[] = {
      {0, "ReplaceDesText", "ReplaceText", "CancelText", true, help},
      {1, nullptr, nullptr, nullptr, true, nullptr},
      {2, "CancelDesText", "YesText", "NoText", true, help},
      {3, "AppExistDesText", "OkButtonText", "NoText", false, help},
      {4, "PathErrorDesText", "OkButtonText", nullptr, false, excl},
      {6, "InstallRunTimeOutDesText", "ConfirmText", "CancelText", false, excl},
      {7, "MD5FailDesText", "ConfirmText", "CancelText", false, excl},
      {8, "UrlFailDexText", "ConfirmText", "CancelText", false, excl},
      {9, "InternetFailDesText", "ConfirmText", "CancelText", false, excl},
      {10, "InternetTimeoutDesText", "ConfirmText", "CancelText", false, excl},
      {11, "NoEnoughSpaceDesText", "OkButtonText", nullptr, false, excl},
      {12, "ClickShortcutToLaunchText", "ConfirmText", nullptr, false, excl},
      {13, "NotSupportSystemDesText", "OkButtonText", nullptr, false, excl},
      {14, "NoRunnerDesText", "OkButtonText", nullptr, false, excl},
      {15, "RunnerLacksDesText", "OkButtonText", nullptr, false, excl},
      {16, "ProxyAuthDesText", "OkButtonText", "CancelText", true, help},
      {17, "ProxyAuthAgainDesText", "OkButtonText", "CancelText", true, excl},
      {18, nullptr, nullptr, nullptr, true, nullptr}};
  for (int languageIndex : {0, 10}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.kind);
      MessageBoxWnd box(c.kind, languageIndex);
      uikit::Page& p = box.GetPage();
      auto text = [&](const char* id) {
        return id ? common::language::Text(languageIndex, "message_page", id) : "";
      };
      EXPECT_EQ(p.FindControl("msg_describe")->GetText(), text(c.describe));
      EXPECT_EQ(p.FindControl("btn_yes")->GetText(), text(c.yes));
      EXPECT_EQ(p.FindControl("btn_no")->GetText(), text(c.no));
      EXPECT_EQ(p.FindControl("btn_no")->IsVisible(), c.noShown);
      EXPECT_FALSE(p.FindControl("msg_question")->IsVisible());
      if (c.icon) {
        EXPECT_EQ(p.FindControl("iconimage")->GetAttribute("bkimage"), c.icon);
      }
      if (c.describe) {
        EXPECT_FALSE(text(c.describe).empty());
      }
    }
  }
  // An index outside 0-19 has no language: empty texts, not English ones (the box keeps
  // its page's own button texts, as for a language file that cannot be read).
  for (int outside : {-1, 20}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(common::language::Text(outside, "message_page", "ConfirmText"), "");
    MessageBoxWnd box(6, outside);
    EXPECT_EQ(box.GetPage().FindControl("msg_describe")->GetText(), "");
  }
  MessageBoxWnd down(5, 0);
  EXPECT_EQ(down.GetPage().Width(), 452);
  EXPECT_EQ(std::string(MessageBoxWnd::PageFor(5)), "MessageBox_down.xml");
  // The boxes that name packages to install have room for their command lines.
  for (int kind : {14, 15}) {
    MessageBoxWnd tall(kind, 0);
    EXPECT_EQ(tall.GetPage().Height(), 262) << kind;
    EXPECT_EQ(std::string(MessageBoxWnd::PageFor(kind)), "MessageBox_tall.xml");
  }
}

// The proxy's question: its fields are named by their labels in the box's language, the
// password shows masked and reads as a password field; OK hands over what was typed and
// empties both fields, and an empty user name gives nothing.
TEST_F(MainWindow, TheProxyQuestionTakesAUserNameAndAMaskedPassword) {
  for (int kind : {flow::MsgProxyCredentials, flow::MsgProxyCredentialsAgain}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(std::string(MessageBoxWnd::PageFor(kind)), "MessageBox_proxy.xml");
    MessageBoxWnd box(kind, 10);
    uikit::Page& p = box.GetPage();
    uikit::PageView& view = box.Host().View();
    view.Layout();
    uikit::Control* user = p.FindControl("proxy_user");
    uikit::Control* password = p.FindControl("proxy_password");
    ASSERT_TRUE(user && password);
    const std::vector<uikit::AccessibleNode> tree = uikit::AccessibleTree(view);
    auto node = [&tree](const uikit::Control* c) {
      for (const uikit::AccessibleNode& n : tree)
        if (n.control == c) return n;
      return uikit::AccessibleNode();
    };
    EXPECT_EQ(uikit::AccessibleName(p, node(user)),
              uikit::FoldBlanks(common::language::Text(10, "message_page", "ProxyUserText")));
    EXPECT_EQ(uikit::AccessibleName(p, node(password)),
              uikit::FoldBlanks(common::language::Text(10, "message_page", "ProxyPasswordText")));
    EXPECT_TRUE(uikit::IsPasswordEntry(*password));
    EXPECT_FALSE(uikit::IsPasswordEntry(*user));

    view.SetFocus(user);
    view.HandleInput(uikit::InputEvent::Typed("vxuser"));
    view.SetFocus(password);
    view.HandleInput(uikit::InputEvent::Typed("Sécret"));
    EXPECT_EQ(uikit::AccessibleText(node(password)), "******");
    EXPECT_EQ(uikit::AccessibleText(node(user)), "vxuser");
    box.OnClick("btn_yes");
    EXPECT_EQ(box.Result(), 1);
    net::ProxyCredentials typed;
    EXPECT_TRUE(box.TakeProxyCredentials(typed));
    EXPECT_EQ(typed.user, "vxuser");
    EXPECT_EQ(typed.password, "Sécret");
    EXPECT_EQ(user->GetText(), "");
    EXPECT_EQ(password->GetText(), "");
    EXPECT_FALSE(box.TakeProxyCredentials(typed)) << "no user name";
  }
  net::ProxyCredentials none;
  MessageBoxWnd other(flow::MsgCancel, 0);
  EXPECT_FALSE(other.TakeProxyCredentials(none));
}

// Answers: (kind, button, result, downloaded files cleared, main window hidden).
TEST_F(MainWindow, MessageBoxAnswers) {
  struct Case { int kind; const char* button; int result; bool clears, hides; };
  const Case cases[] = {{2, "btn_yes", 1, false, true},   {2, "btn_no", 2, false, false},
                        {2, "closebtn", 2, false, false}, {1, "btn_yes", 1, false, true},
                        {6, "btn_yes", 1, true, false},   {6, "closebtn", 2, true, false},
                        {7, "btn_yes", 1, true, false},   {7, "closebtn", 2, true, false},
                        {4, "btn_yes", 1, false, false},  {4, "btn_no", 0, false, false},
                        {11, "closebtn", 2, false, false}, {0, "btn_no", 2, false, false},
                        {13, "btn_yes", 1, false, false},  {99, "closebtn", 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SCOPED_TRACE(c.button);
    // A hidden button cannot answer; the close button then does.
    MessageBoxWnd::SetResponder([&c](MessageBoxWnd& box) {
      box.OnClick(c.button);
      if (c.result == 0) box.OnClick("closebtn");
    });
    const int result = window_->ShowMessageBox(c.kind);
    EXPECT_EQ(result, c.result == 0 ? 2 : c.result);
    EXPECT_EQ(window_->IsWindowShown(), !c.hides);
    // The clearing arrives as a message on the window's loop.
    EXPECT_EQ(loop_.RunPending() > 0, c.clears);
    window_->ShowWindow();
  }
}

// In automatic-run mode a box with one button answers itself with "yes" after a second
// of the loop's time; nobody clicks.
TEST_F(MainWindow, AutomaticRunAnswersAOneButtonBoxAfterASecond) {
  platform::CreateDirectories(root_ + "/app");
  testutil::ScopedProgramPath program(root_ + "/app/vexlor_installer");
  testutil::WriteAll(root_ + "/app/qv_downloader.cfg", "[Settings]\nAutoRun=1\n");
  int64_t shownAt = -1;
  MessageBoxWnd::SetResponder([&](MessageBoxWnd&) { shownAt = clock_.NowMs(); });
  std::atomic<bool> done{false};
  std::thread clockMover([&] {
    while (!done) {
      clock_.Advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int result = window_->ShowMessageBox(11);
  const int64_t answeredAt = clock_.NowMs();
  done = true;
  clockMover.join();
  EXPECT_EQ(result, 1);
  ASSERT_GE(shownAt, 0);
  EXPECT_GE(answeredAt - shownAt, 1000);
}

// The window closed (a second start's SIGTERM, say) while the box of a worker's failure
// waits for its answer: the reaction ends on the object that is still there, then the
// object goes and the loop ends. The test lets its own hold go once the window has
// closed while the box waits, so that only the reaction keeps the object.
TEST_F(MainWindow, ClosedWhileTheBoxOfAFailureWaits) {
  int shown = 0;
  const uikit::WindowId id = window_->GetHWND();
  const std::weak_ptr<BoxWindow> watch = window_;
  MessageBoxWnd::SetResponder([&](MessageBoxWnd&) {
    ++shown;
    loop_.Post(id, uikit::WM_CLOSE);
    while (loop_.IsWindow(id) && loop_.RunOne()) {
    }
    window_ = nullptr;
  });
  loop_.Post(id, WM_DOWNLOAD_FAILED, 9);
  loop_.Run();
  window_ = nullptr;
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(loop_.QuitPosted());
  EXPECT_TRUE(watch.expired());
}

// A box shown through the view: the yes button clicked with the mouse.
TEST_F(MainWindow, MessageBoxClickedThroughItsView) {
  MessageBoxWnd::SetResponder([](MessageBoxWnd& box) { EXPECT_TRUE(box.Host().ClickControl("btn_yes")); });
  EXPECT_EQ(window_->ShowMessageBox(8), 1);
}

// Carousel slides: (from, to, start offset, end offset) with three frames, 650 wide.
TEST_F(MainWindow, CarouselSlidesAndCachesItsSteps) {
  window_->StartCarousel();
  ProgressCarousel* carousel = window_->Carousel();
  ASSERT_NE(carousel, nullptr);
  ASSERT_NE(carousel->Image("FirstFrame"), nullptr);
  ASSERT_NE(carousel->Image("Merge"), nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(carousel->Image("Merge")), 4 * 650);
  struct Case { int a, b, start, end; };
  for (const Case& c : {Case{1, 3, 0, 1300}, Case{3, 1, 1300, 1950}, Case{1, 2, 0, 650}, Case{2, 1, 650, 0}}) {
    int s = -1, e = -1;
    ASSERT_TRUE(carousel->SlideOffsets(c.a, c.b, s, e));
    EXPECT_EQ(s, c.start);
    EXPECT_EQ(e, c.end);
  }
  int s = 0, e = 0;
  for (auto ab : {std::make_pair(1, 1), std::make_pair(0, 2), std::make_pair(2, 6)})
    EXPECT_FALSE(carousel->SlideOffsets(ab.first, ab.second, s, e));
  EXPECT_EQ(ProgressCarousel::StepOffset(0, 1300, 1), 52);
  EXPECT_EQ(ProgressCarousel::StepOffset(0, 1300, 25), 1300);
  EXPECT_EQ(ProgressCarousel::StepOffset(650, 0, 1), 624);
  EXPECT_EQ(ProgressCarousel::StepName(1, 2, 1), "1201");
  EXPECT_EQ(ProgressCarousel::CaptionText("a{n}b{n}c"), "a\nb{n}c");

  // Every 7 s the next dot; each slide is 25 pictures 50 ms apart, made once.
  const uikit::WindowId id = window_->GetHWND();
  EXPECT_TRUE(loop_.HasTimer(id, 2000));
  const size_t before = carousel->ImageCount();
  loop_.RunFor(7000);
  EXPECT_EQ(window_->CarouselCurrent(), 2);
  loop_.RunFor(25 * 50 + 100);
  EXPECT_FALSE(carousel->Sliding());
  EXPECT_EQ(carousel->ImageCount(), before + 25);
  EXPECT_EQ(carousel->Shown(), carousel->Image("1225"));
  EXPECT_EQ(C("image_play")->GetAttribute("bkimage"), "1225");  // frame 2 with its captions
  loop_.RunFor(7000 * 2);
  EXPECT_EQ(window_->CarouselCurrent(), 1);  // 3 slid on into the copy of 1
  EXPECT_NE(carousel->Image("3125"), nullptr);
  // Clicking dot 3 restarts the 7-second wait.
  loop_.RunFor(3000);
  window_->Host().View().SetSelected(*C("image_play_option3"), true, true);
  EXPECT_EQ(window_->CarouselCurrent(), 3);
  loop_.RunFor(6000);
  EXPECT_EQ(window_->CarouselCurrent(), 3);
  loop_.RunFor(1100);
  EXPECT_EQ(window_->CarouselCurrent(), 1);
  const size_t cached = carousel->ImageCount();
  loop_.RunFor(7000 * 3 + 2000);  // 1 -> 2 -> 3 -> 1 again: only cached pictures
  EXPECT_EQ(carousel->ImageCount(), cached);
  window_->StopCarousel();
  EXPECT_FALSE(loop_.HasTimer(id, 2000));
}

// The carousel area on the window's snapshot through a slide from frame 1 to frame 2:
// mid-slide it shows that step's picture (half of each frame, unlike either), after the
// last step frame 2 from the package. The area is compared pixel by pixel with a
// picture drawn by itself in the area's size, apart from the dots over it.
TEST_F(MainWindow, CarouselAreaShowsEachStepPictureThenTheFrame) {
  ToProgressPage(10);
  window_->StartCarousel();
  ProgressCarousel* carousel = window_->Carousel();
  ASSERT_NE(carousel, nullptr);
  uikit::HeadlessHost& host = window_->Host();
  host.Render();
  uikit::Control* area = C("image_play");
  const uikit::Rect r = host.View().GetRect(area);
  ASSERT_FALSE(r.IsEmpty());
  auto underDot = [&](int x, int y) {
    for (int i = 0; i < area->GetCount(); ++i)
      if (host.View().GetRect(area->GetItemAt(i)).Contains(x, y)) return true;
    return false;
  };
  auto onScreen = [&] {
    std::vector<uint32_t> px;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (!underDot(x, y)) px.push_back(host.Pixel(x, y));
    return px;
  };
  // A package entry, or a picture registered under the name, drawn alone in the area's place.
  auto alone = [&](const std::string& entry, cairo_surface_t* picture) {
    uikit::ImageStore store(&package::SkinPackage::Process());
    if (picture) store.Register(entry, picture);
    const uikit::OwnedSurface owned(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.right, r.bottom));
    cairo_surface_t* s = owned.get();
    uikit::DrawImage(uikit::OwnedCairo(cairo_create(s)).get(), store, entry, r);
    cairo_surface_flush(s);
    std::vector<uint32_t> px;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (!underDot(x, y)) px.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
    return px;
  };
  auto differing = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
    return n;
  };
  // The frames as the carousel shows them: with their captions drawn on.
  ASSERT_EQ(area->GetAttribute("bkimage"), "FirstFrame");
  const std::vector<uint32_t> frame1 = alone("first", carousel->Image("FirstFrame"));
  const std::vector<uint32_t> plain1 = alone(ProgressCarousel::FramePath(1), nullptr);
  const std::vector<uint32_t> frame2 = alone(ProgressCarousel::FramePath(2), nullptr);  // no captions
  EXPECT_EQ(differing(onScreen(), frame1), 0u);
  EXPECT_GT(differing(frame1, plain1), 0u) << "frame 1 shows its captions";

  // Step 12 of 25: the picture cut 312 pixels into the strip.
  loop_.RunFor(7000 + 12 * 50 + 25);
  ASSERT_TRUE(carousel->Sliding());
  ASSERT_EQ(area->GetAttribute("bkimage"), "1212");
  std::vector<uikit::Rect> damage = host.Repaint();
  ASSERT_FALSE(damage.empty());
  const std::vector<uint32_t> mid = onScreen();
  ASSERT_NE(carousel->Image("1212"), nullptr);
  EXPECT_EQ(differing(mid, alone("step", carousel->Image("1212"))), 0u);
  EXPECT_GT(differing(mid, frame1), mid.size() / 4);
  EXPECT_GT(differing(mid, frame2), mid.size() / 4);

  // The remaining steps, then frame 2 at rest (the last step: frame 2 with its captions),
  // also after the whole window is drawn again.
  loop_.RunFor(13 * 50 + 100);
  EXPECT_FALSE(carousel->Sliding());
  EXPECT_EQ(area->GetAttribute("bkimage"), "1225");
  host.View().Invalidate();
  host.Repaint();
  const std::vector<uint32_t> rest = onScreen();
  EXPECT_EQ(differing(rest, alone("last", carousel->Image("1225"))), 0u);
  EXPECT_LT(differing(rest, frame2), rest.size() / 4) << "frame 2, not frame 1";
  EXPECT_GT(differing(rest, frame1), rest.size() / 4);
  window_->StopCarousel();
}

// Format texts of a language file: one conversion of the expected kind is filled in,
// everything else stays as written.
TEST(TextFormat, FillsOneConversionOfTheExpectedKind) {
  struct Case { const char* format; double value; const char* out; };
  for (const Case& c : {Case{"Space available : %.1fGB", 0, "Space available : 0.0GB"},
                        Case{"{c #8372FF}%0.f%%{/c}", 79, "{c #8372FF}79%{/c}"},
                        Case{"%.1f and %.1f", 2, "2.0 and %.1f"},
                        Case{"%s %d %n %x", 1, "%s %d %n %x"},
                        Case{"100%", 1, "100%"},
                        Case{"%9999f", 1, "%9999f"},
                        Case{"no conversion", 5, "no conversion"}})
    EXPECT_EQ(common::textformat::WithNumber(c.format, c.value), c.out) << c.format;
  struct TextCase { const char* format; const char* text; const char* out; };
  for (const TextCase& c : {TextCase{"Space required : %s", "2.3M", "Space required : 2.3M"},
                            TextCase{"%d %s %s", "x%sy", "%d x%sy %s"},
                            TextCase{"Space required : 2.3M", "9", "Space required : 2.3M"}})
    EXPECT_EQ(common::textformat::WithText(c.format, c.text), c.out) << c.format;
}

TEST(StartingWindow, VersionFramesAndProductStart) {
  struct Case { const char* in; const char* out; };
  for (const Case& c : {Case{"1.0.0.0", "1.0.0"}, Case{"2.5.1.77", "2.5.1"}, Case{"1.0.0", "1.0.0"},
                        Case{"3", "3"}, Case{"", ""}, Case{"1.2.3.4.5", "1.2.3"}})
    EXPECT_EQ(CAlientWnd::ShortVersion(c.in), c.out) << c.in;
  EXPECT_EQ(CAlientWnd::FrameImage(0), "skin/gif/bg00.png");
  EXPECT_EQ(CAlientWnd::FrameImage(20), "skin/gif/bg20.png");
  EXPECT_EQ(CAlientWnd::FrameImage(21), "skin/gif/bg00.png");
  EXPECT_EQ(CAlientWnd::FrameImage(44), "skin/gif/bg02.png");

  ASSERT_TRUE(package::SkinPackage::Process().Open(testutil::OfflineSkinZipBytes()));
  for (int startResult : {7, -1}) {
    std::string command;
    CAlientWnd::SetStarter([&command, startResult](const std::string& cmd, int admin) {
      command = cmd + " " + std::to_string(admin);
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      return startResult;
    });
    uikit::MessageLoop loop;
    CAlientWnd starting("\"/opt/p/VexlorScreenRecorder.exe\"", 1, "1.0.0.0", "Vexlor Screen Recorder", 0, 0);
    EXPECT_EQ(starting.ShowModal(loop), startResult);
    EXPECT_EQ(command, "\"/opt/p/VexlorScreenRecorder.exe\" 1");
    EXPECT_EQ(starting.Version(), "1.0.0");
    EXPECT_EQ(starting.Title(), "Vexlor Screen Recorder");
    // The ring turned while the product started.
    EXPECT_GT(starting.FramesShown(), 0);
    EXPECT_NE(starting.GetPage().FindControl("foreImage")->GetAttribute("bkimage"), "");
  }
  CAlientWnd::SetStarter(nullptr);
}

}  // namespace
