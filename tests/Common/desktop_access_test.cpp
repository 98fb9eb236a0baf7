// The program's windows for a person using a screen reader or only a keyboard, on a real
// X server (Xvfb): the controls the kit draws itself are in the accessibility tree with
// their roles, names (in every language), states and actions, and tell of their changes;
// the built program installs through the accessibility tree alone (a client of the
// desktop's accessibility bus, as a screen reader is) and through keys alone.
#include <gtest/gtest.h>

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AccessibilityBus.h"
#include "Common/DesktopWindows.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/LanguageTable.h"
#include "Common/WorkerThreads.h"
#include "DesktopDriver.h"
#include "DesktopMainWindow.h"
#include "ForwardProxy.h"
#include "InstallerSite.h"
#include "TestUtil.h"
#include "package/SkinPackage.h"
#include "uikit/GlibHandles.h"
#include "uikit/MessageLoop.h"
#include "uikit/PageView.h"
#include "uikit/RichText.h"

using common::InstallUIMainWnd;
using common::WorkerThreadSlots;

namespace {

const char kTitle[] = "Vexlor Screen Recorder";

// A language file's text as a screen reader says it: without markup, blanks folded.
std::string Spoken(const std::string& markup, int link = -1) {
  std::string text, out;
  for (const uikit::TextRun& r : uikit::ParseRichText(markup).runs)
    if (link < 0 || r.link == link) text += r.text;
  std::istringstream words(text);
  for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string LanguageText(int index, const char* page, const std::string& id) {
  common::language::Entries entries;
  common::language::ReadPage(index, page, entries);
  for (const auto& e : entries)
    if (e.first == id) return e.second;
  return std::string();
}

// ---- The ATK objects of the main window, in the test's own process.

struct AtkNode {
  std::string role, name;
};

void Walk(AtkObject* parent, std::vector<AtkNode>& out) {
  for (int i = 0; i < atk_object_get_n_accessible_children(parent); ++i) {
    const uikit::OwnedObject<AtkObject> child(atk_object_ref_accessible_child(parent, i));
    const gchar* name = atk_object_get_name(child.get());
    out.push_back({atk_role_get_name(atk_object_get_role(child.get())), name ? name : ""});
    Walk(child.get(), out);
  }
}

bool Has(const std::vector<AtkNode>& tree, const std::string& role, const std::string& name) {
  for (const AtkNode& n : tree)
    if (n.role == role && n.name == name) return true;
  return false;
}

// The first object below `parent` with the role and name.
uikit::OwnedObject<AtkObject> RefNode(AtkObject* parent, const std::string& role, const std::string& name) {
  for (int i = 0; i < atk_object_get_n_accessible_children(parent); ++i) {
    uikit::OwnedObject<AtkObject> child(atk_object_ref_accessible_child(parent, i));
    const gchar* n = atk_object_get_name(child.get());
    if (atk_role_get_name(atk_object_get_role(child.get())) == role && n && name == n) return child;
    if (uikit::OwnedObject<AtkObject> below = RefNode(child.get(), role, name)) return below;
  }
  return nullptr;
}

// The main window on the desktop as the program's start-up puts it there.
class PageOnDesktop : public testutil::DesktopMainWindow<InstallUIMainWnd> {
 protected:
  void SetUp() override {
    Open("deskaccess", [](WorkerThreadSlots& slots) { return std::make_shared<InstallUIMainWnd>(slots); });
  }
  void TearDown() override {
    if (screen_) {
      loop_.Post(hwnd_, uikit::WM_CLOSE);
      screen_->Run();
    }
    screen_.reset();
    InstallUIMainWnd::WaitForAllThreadExit(slots_);
  }
  AtkObject* Accessible() { return gtk_widget_get_accessible(screen_->Main().Window()); }
  void Click(const char* name) {
    window_->OnClick(window_->GetPage().FindControl(name));
    screen_->Main().Refresh();
  }
  void Key(uint32_t key) {
    screen_->Main().View().HandleInput(uikit::InputEvent::KeyPress(key));
    screen_->Main().Refresh();
  }
  // Lets GTK's loop run until `cond` holds (an action waits for an idle turn).
  bool RunUntil(const std::function<bool()>& cond) {
    return testutil::Eventually([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return cond();
    });
  }

};

// Every one of the twenty languages names the controls with its own texts: the buttons
// by their captions (the picture buttons by the language's "Close" and "Hide"), the
// licence check box and the combo box and path box by the labels beside them.
TEST_F(PageOnDesktop, TheTwentyLanguagesNameTheControlsWithTheirTexts) {
  Click("install_setting");  // the panel with the language and the path
  struct Named {
    const char* role;
    const char* id;  // of the page "install_page" of the language file
    int link;        // the link's text only, when not -1
  };
  const Named kNamed[] = {
      {"push button", "install_btn", -1},     {"push button", "install_setting", -1},
      {"push button", "browser_btn", -1},     {"push button", "install_closebtn", -1},
      {"push button", "install_minbtn", -1},  {"check box", "license_link", -1},
      {"link", "license_link", 0},            {"combo box", "select_language_text", -1},
      {"entry", "install_path_text", -1},
  };
  for (int index = 0; index < 20; ++index) {
    SCOPED_TRACE(common::language::FileName(index));
    window_->SetLanguageIndex(index);
    window_->ApplyLanguage();
    screen_->Main().Refresh();
    std::vector<AtkNode> tree;
    Walk(Accessible(), tree);
    for (const Named& n : kNamed) {
      const std::string name = Spoken(LanguageText(index, "install_page", n.id), n.link);
      ASSERT_FALSE(name.empty()) << n.id;
      EXPECT_TRUE(Has(tree, n.role, name)) << n.role << " '" << name << "' (" << n.id << ")";
    }
  }
}

// What a screen reader listens for: the focus moving with Tab, a check box's state and
// the button it enables, the controls that come with the settings panel, and new names
// when the language changes (chosen through the list's item).
TEST_F(PageOnDesktop, TheTreeTellsOfTheFocusStatesNewControlsAndNames) {
  AtkObject* window = Accessible();
  ASSERT_GT(atk_object_get_n_accessible_children(window), 0);
  std::vector<std::string> events;
  auto record = [](AtkObject* obj, const char* what) {
    const gchar* name = atk_object_get_name(obj);
    return std::string(atk_role_get_name(atk_object_get_role(obj))) + " '" + (name ? name : "") + "' " + what;
  };
  struct Recorder {
    std::vector<std::string>* events;
    decltype(record)* format;
  } recorder{&events, &record};
  auto listen = [&](AtkObject* obj) {
    g_signal_connect(obj, "state-change", G_CALLBACK(+[](AtkObject* o, gchar* state, gboolean on, gpointer r) {
                       auto* rec = static_cast<Recorder*>(r);
                       rec->events->push_back((*rec->format)(o, (std::string(state) + (on ? "+" : "-")).c_str()));
                     }),
                     &recorder);
    g_signal_connect(obj, "property-change::accessible-name",
                     G_CALLBACK(+[](AtkObject* o, AtkPropertyValues*, gpointer r) {
                       auto* rec = static_cast<Recorder*>(r);
                       rec->events->push_back((*rec->format)(o, "renamed"));
                     }),
                     &recorder);
  };
  g_signal_connect(window, "children-changed::add", G_CALLBACK(+[](AtkObject*, guint, gpointer child, gpointer r) {
                     auto* rec = static_cast<Recorder*>(r);
                     rec->events->push_back((*rec->format)(ATK_OBJECT(child), "added"));
                   }),
                   &recorder);
  const std::string agree = Spoken(LanguageText(0, "install_page", "license_link"));
  const uikit::OwnedObject<AtkObject> install = RefNode(window, "push button", "Install");
  const uikit::OwnedObject<AtkObject> box = RefNode(window, "check box", agree);
  ASSERT_NE(install, nullptr);
  ASSERT_NE(box, nullptr);
  listen(install.get());
  listen(box.get());
  auto saw = [&](const std::string& e) {
    for (const auto& x : events)
      if (x == e) return true;
    return false;
  };

  for (int i = 0; i < 3; ++i) Key(uikit::KeyTab);  // the caption bar's two buttons, then Install
  EXPECT_TRUE(saw("push button 'Install' focused+"));
  Key(uikit::KeyTab);
  EXPECT_TRUE(saw("push button 'Install' focused-"));
  EXPECT_TRUE(saw("check box '" + agree + "' focused+"));

  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(box.get()), 0));
  EXPECT_TRUE(RunUntil([&] { return saw("push button 'Install' enabled-"); }));
  EXPECT_TRUE(saw("check box '" + agree + "' checked-"));
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(box.get()), 0));
  EXPECT_TRUE(RunUntil([&] { return saw("push button 'Install' enabled+"); }));
  EXPECT_TRUE(saw("check box '" + agree + "' checked+"));

  const uikit::OwnedObject<AtkObject> settings = RefNode(window, "push button", "Install Setting");
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(settings.get()), 0));
  EXPECT_TRUE(RunUntil([&] { return saw("push button 'Browse' added"); }));
  EXPECT_TRUE(saw("combo box 'Select Language :' added"));
  EXPECT_TRUE(saw("entry 'Installation Path:' added"));

  const uikit::OwnedObject<AtkObject> japanese = RefNode(window, "list item", "日本語");
  ASSERT_NE(japanese, nullptr);
  ASSERT_TRUE(atk_action_do_action(ATK_ACTION(japanese.get()), 0));
  const std::string installed = Spoken(LanguageText(1, "install_page", "install_btn"));
  EXPECT_TRUE(RunUntil([&] { return saw("push button '" + installed + "' renamed"); }));
  EXPECT_EQ(window_->LanguageIndex(), 1);

  // The progress page: its bar comes, and tells of its new value.
  uikit::Page& page = window_->GetPage();
  page.FindControl("main_tablayout")->SelectItem(1);
  screen_->Main().Refresh();
  const uikit::OwnedObject<AtkObject> bar = RefNode(window, "progress bar", "");
  ASSERT_NE(bar, nullptr);
  g_signal_connect(bar.get(), "property-change::accessible-value", G_CALLBACK(+[](AtkObject* o, AtkPropertyValues*, gpointer r) {
                     gdouble value = 0;
                     atk_value_get_value_and_text(ATK_VALUE(o), &value, nullptr);
                     static_cast<Recorder*>(r)->events->push_back("value " + std::to_string(static_cast<int>(value)));
                   }),
                   &recorder);
  uikit::SetProgressValue(*page.FindControl("install_progress"), 40);
  screen_->Main().Refresh();
  EXPECT_TRUE(saw("value 40"));
}

// ---- The built program, read and driven through its own accessibility bus.

struct ProgramOnBus {
  // The language files are read from the skin package, as the program reads them.
  ProgramOnBus() { EXPECT_TRUE(package::SkinPackage::Process().Open(testutil::OfflineSkinZipBytes())); }
  testutil::XvfbServer* x = testutil::ProcessDisplay();
  testutil::AccessibilityBus bus;
  std::vector<testutil::AccessibleLine> Tree() const { return bus.Tree(x->Display(), kTitle); }
  int Do(const char* command, const char* role, const std::string& name, const std::string& text = std::string()) {
    std::vector<std::string> args{command, kTitle, role, name};
    if (!text.empty()) args.push_back(text);
    return bus.Client(x->Display(), args);
  }
  // Waits until the tree has the node; a copy of it (empty role when it never came).
  testutil::AccessibleLine WaitFor(const std::string& role, const std::string& name) {
    testutil::AccessibleLine found;
    testutil::Eventually([&] {
      const std::vector<testutil::AccessibleLine> tree = Tree();
      const testutil::AccessibleLine* n = testutil::FindNode(tree, role, name);
      if (n) found = *n;
      return n != nullptr;
    });
    return found;
  }
};

// A whole installation by a screen-reader user: the Install button found by its role
// and name, the licence check box read as ticked, the settings opened and the install
// folder written through the path box's editable text, Install pressed through its
// action alone (no pointer, no key), the progress bar's values followed as they are
// announced until the end page offers Start, which is pressed the same way.
TEST(ScreenReader, InstallsThroughTheAccessibilityTreeAlone) {
  ProgramOnBus p;
  ASSERT_NE(p.x, nullptr);
  ASSERT_TRUE(p.bus.Ok()) << p.bus.Error();
  testutil::InstallerSite site;
  ASSERT_TRUE(site.Ok()) << site.Error();
  std::vector<std::string> pack = site.Pack();
  pack.insert(pack.end(), {"--config", "NeedStart_flag=0"});  // the end page waits for Start
  testutil::ProgramRun run(pack);
  ASSERT_TRUE(run.Ok());
  ASSERT_TRUE(run.Start(p.x->Display(), {}, p.bus.Env()));

  const testutil::AccessibleLine install = p.WaitFor("push button", "Install");
  ASSERT_EQ(install.role, "push button");
  EXPECT_TRUE(install.Has("enabled"));
  EXPECT_TRUE(install.Has("focusable"));
  EXPECT_GT(install.width, 0);
  const std::vector<testutil::AccessibleLine> tree = p.Tree();
  const testutil::AccessibleLine* box = testutil::FindNode(tree, "check box", "I've read and agreed Vexlor License Agreement");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->Has("checked"));

  ASSERT_EQ(p.Do("do", "push button", "Install Setting"), 0);
  const testutil::AccessibleLine path = p.WaitFor("entry", "Installation Path:");
  ASSERT_EQ(path.role, "entry");
  EXPECT_TRUE(path.Has("editable"));
  const std::string folder = run.Root() + "/read programs/Vexlor";
  ASSERT_EQ(p.Do("settext", "entry", "Installation Path:", folder), 0);
  EXPECT_TRUE(testutil::Eventually([&] {
    const std::vector<testutil::AccessibleLine> t = p.Tree();
    const testutil::AccessibleLine* e = testutil::FindNode(t, "entry", "Installation Path:");
    return e && e->text == folder;
  }));

  std::unique_ptr<testutil::RunningClient> follow =
      p.bus.Start(p.x->Display(), {"follow", kTitle, "push button", "Start"});
  ASSERT_NE(follow, nullptr);
  ASSERT_TRUE(testutil::Eventually([&] { return follow->Ended() || !follow->Lines().empty(); }));
  ASSERT_EQ(follow->Lines().front(), "ready");
  ASSERT_EQ(p.Do("do", "push button", "Install"), 0);
  ASSERT_TRUE(testutil::Eventually([&] { return follow->Ended(); })) << [&] {
    std::string heard = "the listener heard:";
    for (const std::string& line : follow->Lines()) heard += " [" + line + "]";
    for (const testutil::AccessibleLine& n : p.Tree()) heard += "\n" + n.role + " \"" + n.name + "\"";
    return heard;
  }();
  // The bar's changes as the listener heard them; "?" for one whose bar had gone (its
  // page left) by the time the listener came to read it.
  std::vector<double> values;
  std::string lastValue;
  size_t told = 0;
  for (const std::string& line : follow->Lines())
    if (line.rfind("value ", 0) == 0) {
      ++told;
      lastValue = line.substr(6);
      if (lastValue != "?") values.push_back(std::atof(lastValue.c_str()));
    }
  const std::string heard = [&] {
    std::string all;
    for (const std::string& line : follow->Lines()) all += " [" + line + "]";
    return all;
  }();
  ASSERT_FALSE(follow->Lines().empty());
  EXPECT_EQ(follow->Lines().back(), "end");
  ASSERT_GT(told, 0u) << heard;
  for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << heard;
  // The installer was started: the bar's last change says 90 or more, unless the end page
  // had already taken the bar away when the listener came to read that change.
  if (lastValue != "?") {
    EXPECT_GE(values.back(), 90) << heard;
  }

  ASSERT_EQ(p.Do("do", "push button", "Start"), 0);
  EXPECT_EQ(run.Wait(), 0);
  const std::string product = folder + "/Vexlor Screen Recorder/" + site.ProductName();
  const std::string record = testutil::ReadAll(product + ".started.txt");
  EXPECT_NE(record.find("exe=" + product), std::string::npos) << record;
}

// An attempt that cannot go on ends in a message box: one that cannot reach the maker's
// servers, and one on a machine without a runner for Windows programs, refused at the
// click. A screen reader finds the box as a dialog of the program with its message to
// read and its button focused; Escape answers it, and the window offers the next try.
TEST(ScreenReader, AFailedAttemptsMessageBoxIsADialogWithItsText) {
  const std::vector<std::string> unreachable = {
      "--config", "Download_url=http://127.0.0.1:9/VexlorScreenRecorder_setup.exe",
      "--config", "Extra_download_url=http://127.0.0.1:9/VexlorScreenRecorder_setup.exe"};
  std::vector<std::string> noRunner = unreachable;
  noRunner.insert(noRunner.end(), {"--setting", "Installer.Runner=/nonexistent/wine"});
  struct Case {
    const char* what;
    std::vector<std::string> pack;
    const char* message;  // its id on the language file's message page
    const char* button;
    const char* next;  // the button that offers the next try
  };
  const Case cases[] = {{"unreachable servers", unreachable, "UrlFailDexText", "Confirm", "Try again"},
                        {"no runner", noRunner, "NoRunnerDesText", "OK", "Install"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOnBus p;
    ASSERT_NE(p.x, nullptr);
    ASSERT_TRUE(p.bus.Ok()) << p.bus.Error();
    testutil::ProgramRun run(c.pack);
    ASSERT_TRUE(run.Ok());
    ASSERT_TRUE(run.Start(p.x->Display(), {}, p.bus.Env()));
    ASSERT_EQ(p.WaitFor("push button", "Install").role, "push button");
    ASSERT_EQ(p.Do("do", "push button", "Install"), 0);

    const std::string markup = LanguageText(0, "message_page", c.message);
    const std::string message = Spoken(markup);
    ASSERT_FALSE(message.empty());
    ASSERT_EQ(p.WaitFor("label", message).role, "label");
    const std::vector<testutil::AccessibleLine> tree = p.Tree();
    const testutil::AccessibleLine* dialog = testutil::FindNode(tree, "dialog", kTitle);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Has("active"));
    EXPECT_EQ(dialog->description, message);
    // The message is the dialog's own: it follows the dialog's line, one level below,
    // with its lines as the box breaks them.
    size_t at = static_cast<size_t>(dialog - tree.data());
    bool inside = false;
    for (size_t i = at + 1; i < tree.size() && tree[i].depth > dialog->depth; ++i)
      inside = inside || (tree[i].role == "label" && tree[i].text == uikit::ParseRichText(markup).PlainText());
    EXPECT_TRUE(inside);
    const testutil::AccessibleLine* confirm = testutil::FindNode(tree, "push button", c.button);
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->Has("focused"));

    ASSERT_EQ(testutil::RunProgram({"xdotool", "key", "Escape"}), 0);
    EXPECT_TRUE(testutil::Eventually([&] { return testutil::FindNode(p.Tree(), "dialog", kTitle) == nullptr; }));
    EXPECT_EQ(p.WaitFor("push button", c.next).role, "push button");
    EXPECT_EQ(run.Close(), 0);
  }
}

// A proxy that wants a password it was not given: the program's question is a dialog with
// its message, a user name field (focused, ready for typing) and a password field, each
// named by its label; the password field reads as one, its characters masked. Escape
// cancels it, and the attempt ends with the network box.
TEST(ScreenReader, TheProxysQuestionIsADialogWithNamedFieldsAndAMaskedPassword) {
  ForwardProxy proxy("vxuser6", "Secret-t5w2");
  ASSERT_GT(proxy.Port(), 0);
  const std::vector<std::string> pack = {
      "--config", "Download_url=http://127.0.0.1:9/VexlorScreenRecorder_setup.exe",
      "--config", "Extra_download_url=http://127.0.0.1:9/VexlorScreenRecorder_setup.exe"};
  ProgramOnBus p;
  ASSERT_NE(p.x, nullptr);
  ASSERT_TRUE(p.bus.Ok()) << p.bus.Error();
  testutil::ProgramRun run(pack);
  ASSERT_TRUE(run.Ok());
  std::vector<std::string> env = p.bus.Env();
  env.insert(env.end(), {"http_proxy=http://" + proxy.HostAndPort(), "no_proxy=", "NO_PROXY=", "all_proxy="});
  ASSERT_TRUE(run.Start(p.x->Display(), {}, env));
  ASSERT_EQ(p.WaitFor("push button", "Install").role, "push button");
  ASSERT_EQ(p.Do("do", "push button", "Install"), 0);

  const std::string message = Spoken(LanguageText(0, "message_page", "ProxyAuthDesText"));
  const std::string userName = Spoken(LanguageText(0, "message_page", "ProxyUserText"));
  const std::string passwordName = Spoken(LanguageText(0, "message_page", "ProxyPasswordText"));
  ASSERT_EQ(p.WaitFor("entry", userName).role, "entry") << run.Log();
  std::vector<testutil::AccessibleLine> tree = p.Tree();
  const testutil::AccessibleLine* dialog = testutil::FindNode(tree, "dialog", kTitle);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->description, message);
  const testutil::AccessibleLine* user = testutil::FindNode(tree, "entry", userName);
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->Has("focused"));
  EXPECT_TRUE(user->Has("editable"));
  ASSERT_NE(testutil::FindNode(tree, "password text", passwordName), nullptr);
  for (const char* button : {"OK", "Cancel"}) EXPECT_NE(testutil::FindNode(tree, "push button", button), nullptr);

  ASSERT_EQ(testutil::RunProgram({"xdotool", "type", "vxuser6"}), 0);
  ASSERT_EQ(testutil::RunProgram({"xdotool", "key", "Tab", "type", "Secret-t5w2"}), 0);
  EXPECT_TRUE(testutil::Eventually([&] {
    const std::vector<testutil::AccessibleLine> now = p.Tree();
    const testutil::AccessibleLine* typed = testutil::FindNode(now, "entry", userName);
    const testutil::AccessibleLine* masked = testutil::FindNode(now, "password text", passwordName);
    return typed && masked && typed->text == "vxuser6" && masked->text == std::string(11, '*') &&
           masked->Has("focused");
  }));
  ASSERT_EQ(testutil::RunProgram({"xdotool", "key", "Escape"}), 0);
  const std::string network = Spoken(LanguageText(0, "message_page", "InternetFailDesText"));
  EXPECT_EQ(p.WaitFor("label", network).role, "label");
  EXPECT_EQ(proxy.Conversations().empty(), false);
  for (const ForwardProxy::Conversation& talk : proxy.Conversations())
    EXPECT_EQ(talk.answers.find('p'), std::string::npos) << "nothing passed: the question was cancelled";
  ASSERT_EQ(testutil::RunProgram({"xdotool", "key", "Escape"}), 0);
  EXPECT_EQ(p.WaitFor("push button", "Try again").role, "push button");
  EXPECT_EQ(run.Close(), 0);
  const std::string text = run.Log();
  EXPECT_NE(text.find(" Download failed: the proxy refused the credentials"), std::string::npos) << text;
  for (const char* secret : {"Secret-t5w2", "vxuser6"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

// A whole installation with the keyboard alone: Tab reaches the licence check box, Space
// takes the consent back and gives it again, Tab and Return open the settings, Tab comes
// to the path box (whose text is then selected) where the folder is typed, and Tab and
// Return press Install. The accessibility tree is only looked at, never used.
TEST(KeyboardOnly, AgreesOpensTheSettingsTypesAFolderAndInstalls) {
  ProgramOnBus p;
  ASSERT_NE(p.x, nullptr);
  ASSERT_TRUE(p.bus.Ok()) << p.bus.Error();
  testutil::InstallerSite site;
  ASSERT_TRUE(site.Ok()) << site.Error();
  testutil::ProgramRun run(site.Pack());
  ASSERT_TRUE(run.Ok());
  ASSERT_TRUE(run.Start(p.x->Display(), {}, p.bus.Env()));
  ASSERT_EQ(p.WaitFor("push button", "Install").role, "push button");
  auto keys = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return testutil::RunProgram(args);
  };
  auto focused = [&](const char* role, const std::string& name) {
    return testutil::Eventually([&] {
      const std::vector<testutil::AccessibleLine> t = p.Tree();
      const testutil::AccessibleLine* n = testutil::FindNode(t, role, name);
      return n && n->Has("focused");
    });
  };
  const std::string agree = "I've read and agreed Vexlor License Agreement";
  ASSERT_EQ(keys({"key", "Tab", "Tab", "Tab", "Tab", "space"}), 0);
  ASSERT_TRUE(focused("check box", agree));
  EXPECT_TRUE(testutil::Eventually([&] { return !p.WaitFor("push button", "Install").Has("enabled"); }));
  ASSERT_EQ(keys({"key", "space"}), 0);
  EXPECT_TRUE(testutil::Eventually([&] { return p.WaitFor("check box", agree).Has("checked"); }));
  ASSERT_EQ(keys({"key", "Tab", "Tab", "Return"}), 0);
  ASSERT_EQ(p.WaitFor("entry", "Installation Path:").role, "entry");
  const std::string folder = run.Root() + "/keyed programs/Vexlor";
  ASSERT_EQ(keys({"key", "Tab", "Tab"}), 0);
  ASSERT_TRUE(focused("entry", "Installation Path:"));
  ASSERT_EQ(keys({"type", folder}), 0);
  ASSERT_EQ(keys({"key", "Tab", "Tab", "Tab", "Tab"}), 0);
  ASSERT_TRUE(focused("push button", "Install"));
  ASSERT_EQ(keys({"key", "Return"}), 0);
  EXPECT_EQ(run.Wait(), 0);

  const std::string product = folder + "/Vexlor Screen Recorder/" + site.ProductName();
  const std::string record = testutil::ReadAll(product + ".started.txt");
  EXPECT_NE(record.find("exe=" + product), std::string::npos) << record;
  EXPECT_NE(run.Log().find(" install Finished"), std::string::npos);
}

}  // namespace
