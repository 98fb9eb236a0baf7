// The program's windows on a real X server (Xvfb), driven by xdotool through the server:
// a whole installation clicked in the built program's window, a message box as a window
// of its own over the disabled main window, and Browse through the GTK folder chooser.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Common/CAlientWnd.h"
#include "Common/DesktopWindows.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/LanguageTable.h"
#include "Common/MessageBoxWnd.h"
#include "Common/WorkerThreads.h"
#include "DesktopDriver.h"
#include "DesktopMainWindow.h"
#include "InstallerSite.h"
#include "flow/FlowCatalogue.h"
#include "LibraryLeaks.h"
#include "TestUtil.h"
#include "TinyProxy.h"
#include "package/SkinPackage.h"
#include "uikit/HeadlessHost.h"
#include "uikit/GlibHandles.h"
#include "uikit/MessageLoop.h"
#include "uikit/PageView.h"

using common::CAlientWnd;
using common::InstallUIMainWnd;
using common::MessageBoxWnd;
using common::WorkerThreadSlots;
using flow::MsgCancel;

namespace {

const char kTitle[] = "Vexlor Screen Recorder";

std::vector<std::string> ClickAt(int x, int y, const uikit::Rect& r) {
  return {"mousemove", "--sync", std::to_string(x + r.left + r.Width() / 2), std::to_string(y + r.top + r.Height() / 2),
          "click", "1"};
}

// Standard output of a command (run through the shell).
using testutil::CommandOutput;

// Where a control lies in a state of the main window, as the page lays it out
// (vxsnapshots --rect).
uikit::Rect PlaceOf(const std::string& state, const std::string& control) {
  std::istringstream in(CommandOutput(std::string(VX_BINARY_DIR) + "/vxsnapshots --rect " + state + " " + control));
  int x = 0, y = 0, w = 0, h = 0;
  in >> x >> y >> w >> h;
  return uikit::Rect{x, y, x + w, y + h};
}

// The main window whose message boxes' answers are recorded where the test reads them
// after the window is gone.
class BoxWindow : public InstallUIMainWnd {
 public:
  BoxWindow(WorkerThreadSlots& slots, std::vector<std::pair<int, int>>& answers)
      : InstallUIMainWnd(slots), answers_(answers) {}
  int ShowMessageBox(int kind) override {
    const int answer = InstallUIMainWnd::ShowMessageBox(kind);
    answers_.emplace_back(kind, answer);
    return answer;
  }

 private:
  std::vector<std::pair<int, int>>& answers_;
};

// The main window in the process, on the desktop as the program's start-up puts it.
class OnDesktop : public testutil::DesktopMainWindow<BoxWindow> {
 protected:
  void SetUp() override {
    Open("deskwnd", [this](WorkerThreadSlots& slots) { return std::make_shared<BoxWindow>(slots, answers_); });
  }
  void TearDown() override {
    screen_.reset();
    // The windows are gone from the X server too before the next test looks for one
    // by its name (the requests would otherwise wait in the connection's buffer).
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    InstallUIMainWnd::WaitForAllThreadExit(slots_);
  }

  uikit::Rect MainPlace(const char* name) {
    return screen_->Main().View().GetRect(window_->GetPage().FindControl(name));
  }
  GtkWidget* MainWindow() { return screen_->Main().Window(); }
  // Presses a control of the page once the loop runs (the press may open a modal box).
  void PressOnIdle(const char* name) {
    pressed_ = name;
    g_idle_add(+[](gpointer p) -> gboolean {
      auto* self = static_cast<OnDesktop*>(p);
      self->window_->OnClick(self->window_->GetPage().FindControl(self->pressed_));
      return G_SOURCE_REMOVE;
    }, this);
  }
  // Runs the desktop until the window has closed and every xdotool run has ended.
  void RunUntilDone(const std::vector<const testutil::XdotoolRun*>& runs, const bool& done) {
    screen_->Run();
    while (!done) g_main_context_iteration(nullptr, TRUE);
    for (const testutil::XdotoolRun* r : runs) EXPECT_EQ(r->xdotoolStatus, 0);
  }

  std::vector<std::pair<int, int>> answers_;
  const char* pressed_ = nullptr;
};

// Calls `found` once `find` returns a window; gives up (a failure named `what`, the
// loop quit and the run marked done) only so that a broken build cannot hang the suite.
struct WindowWatch {
  std::string what;
  std::function<GtkWidget*()> find;
  std::function<void(GtkWidget*)> found;
  uikit::MessageLoop* loop = nullptr;
  bool* done = nullptr;
  int polls = 0;
  static gboolean Poll(gpointer p) {
    auto* w = static_cast<WindowWatch*>(p);
    if (GtkWidget* window = w->find()) {
      w->found(window);
      return G_SOURCE_REMOVE;
    }
    if (++w->polls < 3000) return G_SOURCE_CONTINUE;
    ADD_FAILURE() << "never seen: " << w->what;
    w->loop->PostQuit(102);
    *w->done = true;
    return G_SOURCE_REMOVE;
  }
  void Start(uikit::MessageLoop& l, bool& runDone) {
    loop = &l;
    done = &runDone;
    g_timeout_add(20, Poll, this);
  }
};

// The text of the chooser's location entry (empty when it shows none).
std::string LocationText(GtkWidget* chooser) {
  std::string text;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (GTK_IS_ENTRY(w) && gtk_widget_get_mapped(w)) text = gtk_entry_get_text(GTK_ENTRY(w));
    if (GTK_IS_CONTAINER(w)) {
      const uikit::OwnedGList kids(gtk_container_get_children(GTK_CONTAINER(w)));
      for (GList* l = kids.get(); l; l = l->next) walk(GTK_WIDGET(l->data));
    }
  };
  walk(chooser);
  return text;
}

struct BoxCase {
  const char* button;
  int answer;
  bool mainShownAfter;  // a "yes" to the close question hides the window and closes it
};

class CloseQuestion : public OnDesktop, public ::testing::WithParamInterface<BoxCase> {};

// The close button asks whether to quit: the box shows in a window of its own, centred
// over the main window, which takes no input meanwhile; a click on the box's button
// through the X server answers it.
TEST_P(CloseQuestion, TheBoxIsAWindowOverTheDisabledMainWindowAndAClickAnswersIt) {
  const BoxCase c = GetParam();
  // The box's buttons as the box lays them out.
  MessageBoxWnd probe(MsgCancel, 0);
  probe.Host().View().Layout();
  const uikit::Rect button = probe.Host().View().GetRect(probe.GetPage().FindControl(c.button));
  ASSERT_GT(button.Width(), 0);

  testutil::XdotoolRun toMain, toBox;
  toMain.args = [&](int x, int y) { return ClickAt(x, y, MainPlace("closebtn")); };
  toMain.finish = [] {};  // the box is up now, in a loop of its own
  bool ownerDisabled = false, mainSensitiveAfter = false, mainShownAfter = false, boxGoneAfter = false, done = false;
  int mainX = 0, mainY = 0, boxX = 0, boxY = 0, mainW = 0, mainH = 0, boxW = 0, boxH = 0;
  WindowWatch watch;
  watch.what = "the box";
  watch.find = [] { return testutil::MappedWindowTitled(MessageBoxWnd::Title()); };
  watch.found = [&](GtkWidget* box) {
    ownerDisabled = !gtk_widget_get_sensitive(MainWindow());
    gtk_window_get_position(GTK_WINDOW(MainWindow()), &mainX, &mainY);
    gtk_window_get_size(GTK_WINDOW(MainWindow()), &mainW, &mainH);
    gtk_window_get_position(GTK_WINDOW(box), &boxX, &boxY);
    gtk_window_get_size(GTK_WINDOW(box), &boxW, &boxH);
    testutil::StartXdotoolOn(box, loop_, toBox);
  };
  toBox.args = [&](int x, int y) { return ClickAt(x, y, button); };
  toBox.finish = [&] {
    mainSensitiveAfter = gtk_widget_get_sensitive(MainWindow());
    mainShownAfter = gtk_widget_get_visible(MainWindow());
    boxGoneAfter = !testutil::MappedWindowTitled(MessageBoxWnd::Title());
    loop_.Post(hwnd_, uikit::WM_CLOSE);  // a window that closed itself is gone already
    done = true;
  };
  testutil::WatchFirstDraw(screen_->Main(), loop_, toMain);
  watch.Start(loop_, done);
  RunUntilDone({&toMain, &toBox}, done);

  EXPECT_TRUE(ownerDisabled);
  EXPECT_EQ(boxX - mainX, (mainW - boxW) / 2);
  EXPECT_EQ(boxY - mainY, (mainH - boxH) / 2);
  EXPECT_TRUE(mainSensitiveAfter);
  EXPECT_TRUE(boxGoneAfter);
  EXPECT_EQ(mainShownAfter, c.mainShownAfter);
  EXPECT_EQ(answers_, (std::vector<std::pair<int, int>>{{MsgCancel, c.answer}}));
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseQuestion,
                         ::testing::Values(BoxCase{"btn_no", 2, true}, BoxCase{"btn_yes", 1, false}));

// Browse opens the GTK folder chooser over the disabled main window (first the settings
// button opens the panel and the window grows); a path typed into it with Return lands
// in the install-path box, with the product's folder added.
TEST_F(OnDesktop, BrowseOpensTheFolderChooserAndATypedPathLandsInThePathBox) {
  const std::string folder = testutil::MakeTempDir("browse");
  testutil::XdotoolRun toSettings, toBrowse, toChooser;
  toSettings.args = [&](int x, int y) { return ClickAt(x, y, MainPlace("install_setting")); };
  int grownTo = 0;
  bool ownerDisabled = false, done = false;
  WindowWatch panelIn;
  panelIn.what = "the window at its new height, the panel in";
  panelIn.find = [&]() -> GtkWidget* {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(MainWindow()), &w, &h);
    return h > 360 && !screen_->Main().View().Animating() ? MainWindow() : nullptr;
  };
  panelIn.found = [&](GtkWidget* main) {
    int w = 0;
    gtk_window_get_size(GTK_WINDOW(main), &w, &grownTo);
    testutil::StartXdotoolOn(main, loop_, toBrowse);
  };
  toSettings.finish = [&] { panelIn.Start(loop_, done); };
  toBrowse.args = [&](int x, int y) { return ClickAt(x, y, MainPlace("browser_btn")); };
  WindowWatch chooserUp;
  chooserUp.what = "the folder chooser";
  chooserUp.find = [] { return testutil::MappedWindow([](GtkWidget* w) { return GTK_IS_FILE_CHOOSER_DIALOG(w); }); };
  chooserUp.found = [&](GtkWidget* chooser) {
    ownerDisabled = !gtk_widget_get_sensitive(MainWindow());
    testutil::StartXdotoolOn(chooser, loop_, toChooser);
  };
  toBrowse.finish = [&] { chooserUp.Start(loop_, done); };
  // The pointer rests on the chooser (the X server gives it the keys), Ctrl+L opens its
  // location entry. The entry completes a name typed at its end as its folder's listing
  // arrives, which lands in the middle of keys typed quickly: the path is typed in front
  // of a blank, where nothing is completed ("type" takes the rest of the arguments).
  toChooser.args = [&](int x, int y) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(x + 60), std::to_string(y + 60),
                                    "key", "ctrl+l", "space", "Home", "type", folder};
  };
  // Once the entry shows it, the blank goes and Return answers.
  testutil::XdotoolRun toReturn;
  toReturn.args = [](int, int) { return std::vector<std::string>{"key", "End", "BackSpace", "Return"}; };
  WindowWatch typed;
  typed.what = "the typed path in the location entry";
  typed.find = [&]() -> GtkWidget* {
    GtkWidget* chooser = chooserUp.find();
    const std::string text = chooser ? LocationText(chooser) : std::string();
    if (text != folder + " ") typed.what = "the typed path in the location entry, which shows " + text;
    return text == folder + " " ? chooser : nullptr;
  };
  typed.found = [&](GtkWidget* chooser) { testutil::StartXdotoolOn(chooser, loop_, toReturn); };
  toChooser.finish = [&] { typed.Start(loop_, done); };
  std::string pathBox;
  bool mainSensitiveAfter = false;
  WindowWatch chooserGone;
  chooserGone.what = "the chooser closed";
  chooserGone.find = [&]() -> GtkWidget* { return chooserUp.find() ? nullptr : MainWindow(); };
  chooserGone.found = [&](GtkWidget* main) {
    pathBox = window_->GetPage().FindControl("install_file_path_edit")->GetText();
    mainSensitiveAfter = gtk_widget_get_sensitive(main);
    loop_.Post(hwnd_, uikit::WM_CLOSE);
    done = true;
  };
  toReturn.finish = [&] { chooserGone.Start(loop_, done); };
  testutil::WatchFirstDraw(screen_->Main(), loop_, toSettings);
  RunUntilDone({&toSettings, &toBrowse, &toChooser, &toReturn}, done);

  EXPECT_EQ(grownTo, 560);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(mainSensitiveAfter);
  EXPECT_EQ(pathBox, folder + "/Vexlor");
}

// Start on the end page: the main window hides and the starting window shows in a window
// of its own, centred on the screen, drawing its animation until the product has started
// and the pause is over; then the main window closes.
TEST_F(OnDesktop, TheStartingWindowShowsInAWindowOfItsOwnWhileTheMainWindowIsHidden) {
  CAlientWnd::SetStarter([](const std::string&, int) { return 0; });
  InstallUIMainWnd::StartValues values = window_->Values();
  values.m_iGifDuration = 1;
  window_->SetValues(values);
  // Start shows only after an installation, when the download information's answer no
  // longer changes the record: its query has ended here before the click.
  for (int slot : {WorkerThreadSlots::AsyncQuery, WorkerThreadSlots::CrossEndCheck}) {
    if (slots_[slot]) {
      ASSERT_TRUE(slots_[slot]->WaitFor(60000));
    }
  }
  bool done = false, mainHidden = false;
  int x = 0, y = 0, width = 0, height = 0, draws = 0;
  WindowWatch up;
  up.what = "the starting window";
  up.find = [&] {
    return testutil::MappedWindow([&](GtkWidget* w) {
      const gchar* title = gtk_window_get_title(GTK_WINDOW(w));
      return w != MainWindow() && title && std::string(title) == kTitle;
    });
  };
  up.found = [&](GtkWidget* starting) {
    mainHidden = !gtk_widget_get_visible(MainWindow());
    gtk_window_get_position(GTK_WINDOW(starting), &x, &y);
    gtk_window_get_size(GTK_WINDOW(starting), &width, &height);
    g_signal_connect_after(gtk_bin_get_child(GTK_BIN(starting)), "draw",
                           G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                             ++*static_cast<int*>(n);
                             return FALSE;
                           }),
                           &draws);
    done = true;
  };
  up.Start(loop_, done);
  PressOnIdle("start_app");
  RunUntilDone({}, done);
  CAlientWnd::SetStarter(nullptr);

  EXPECT_TRUE(mainHidden);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(x, (1024 - width) / 2);
  EXPECT_EQ(y, (768 - height) / 2);
  EXPECT_GT(draws, 2);  // the ring turns
}

// The user moved the window and opened the settings panel (the window grew from its
// top); the progress page of an attempt that passed its checks shrinks it to 360 and
// centres it on the screen again.
TEST_F(OnDesktop, TheProgressPageShrinksTheWindowAndCentresItAgain) {
  bool done = false;
  int x = 0, y = 0, width = 0, height = 0;
  auto place = [&] {
    gtk_window_get_position(GTK_WINDOW(MainWindow()), &x, &y);
    gtk_window_get_size(GTK_WINDOW(MainWindow()), &width, &height);
  };
  WindowWatch grown, shrunk;
  grown.what = "the window moved to 10,20 and grown to 560";
  grown.find = [&]() -> GtkWidget* {
    place();
    return x == 10 && y == 20 && height == 560 ? MainWindow() : nullptr;
  };
  grown.found = [&](GtkWidget*) {
    window_->EnterProgressPage();
    shrunk.Start(loop_, done);
  };
  shrunk.what = "the window at 360, centred";
  shrunk.find = [&]() -> GtkWidget* {
    place();
    if (height != 360) return nullptr;
    shrunk.what = "the window at 360, centred; it is at " + std::to_string(x) + "," + std::to_string(y);
    return x == (1024 - width) / 2 && y == (768 - height) / 2 ? MainWindow() : nullptr;
  };
  shrunk.found = [&](GtkWidget*) {
    window_->StopCarousel();
    loop_.Post(hwnd_, uikit::WM_CLOSE);
    done = true;
  };
  WindowWatch shown;
  shown.what = "the window on the screen";
  shown.find = [&] { return gtk_widget_get_mapped(MainWindow()) ? MainWindow() : nullptr; };
  shown.found = [&](GtkWidget* main) {
    gtk_window_move(GTK_WINDOW(main), 10, 20);  // where the user dragged it
    window_->ToggleSettingsPanel();
    grown.Start(loop_, done);
  };
  shown.Start(loop_, done);
  RunUntilDone({}, done);

  EXPECT_EQ(width, 650);
  EXPECT_EQ(height, 360);
  EXPECT_EQ(x, (1024 - 650) / 2);
  EXPECT_EQ(y, (768 - 360) / 2);
}

// A product that did not start: the user is told in the system's message box, modal over
// the main window, with the text that asks for the desktop shortcut; a click on its OK
// button through the X server answers it, and the main window closes.
TEST_F(OnDesktop, AProductThatDidNotStartIsToldInTheSystemBoxThenTheWindowCloses) {
  // Start shows only after an installation, when the download information's answer no
  // longer changes the record: its query has ended here before the click.
  for (int slot : {WorkerThreadSlots::AsyncQuery, WorkerThreadSlots::CrossEndCheck}) {
    if (slots_[slot]) {
      ASSERT_TRUE(slots_[slot]->WaitFor(60000));
    }
  }
  InstallUIMainWnd::StartValues values = window_->Values();
  values.m_iGifDuration = 0;  // Start starts the product itself, which is not there
  window_->SetValues(values);
  bool done = false, ownerDisabled = false, boxGoneAfter = false;
  std::string text, title = "(not seen)";
  testutil::XdotoolRun toOk;
  uikit::Rect ok;
  WindowWatch box;
  box.what = "the system message box";
  box.find = [] { return testutil::MappedWindow([](GtkWidget* w) { return GTK_IS_MESSAGE_DIALOG(w); }); };
  box.found = [&](GtkWidget* dialog) {
    gchar* raw = nullptr;
    g_object_get(dialog, "text", &raw, nullptr);
    const uikit::OwnedGText shown(raw);
    text = shown ? shown.get() : "";
    const gchar* t = gtk_window_get_title(GTK_WINDOW(dialog));
    title = t ? t : "";
    ownerDisabled = !gtk_widget_get_sensitive(MainWindow());
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), uikit::IDOK);
    int bx = 0, by = 0;
    GtkAllocation a;
    gtk_widget_get_allocation(button, &a);
    gtk_widget_translate_coordinates(button, dialog, 0, 0, &bx, &by);
    ok = uikit::Rect{bx, by, bx + a.width, by + a.height};
    testutil::StartXdotoolOn(dialog, loop_, toOk);
  };
  toOk.args = [&](int x, int y) { return ClickAt(x, y, ok); };
  toOk.finish = [&] {
    boxGoneAfter = !box.find();
    done = true;
  };
  box.Start(loop_, done);
  PressOnIdle("start_app");
  // The loop ends when the main window has closed (a watch that gives up ends it too).
  const int code = screen_->Run();
  while (!done) g_main_context_iteration(nullptr, TRUE);

  EXPECT_EQ(code, 0);
  EXPECT_EQ(toOk.xdotoolStatus, 0);
  EXPECT_EQ(text, common::language::Text(0, "message_page", "ClickShortcutToLaunchText"));
  EXPECT_NE(text.find("shortcut"), std::string::npos) << text;
  EXPECT_EQ(title, "");
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(boxGoneAfter);
}

// A whole installation as the user makes it: the built program on the X server, its
// window found by its name, the settings panel opened, the install folder typed and
// Install clicked through the X server where the page puts those controls. The
// simulator answers and hosts a signed installer, which the native test installer runs
// in wine's place; the product starts and the window closes by itself.
TEST(DesktopInstall, AWholeInstallationClickedInTheProgramsWindow) {
  testutil::XvfbServer* x = testutil::ProcessDisplay();
  ASSERT_NE(x, nullptr);
  testutil::InstallerSite site;
  ASSERT_TRUE(site.Ok()) << site.Error();
  testutil::ProgramRun run(site.Pack());
  ASSERT_TRUE(run.Ok());
  const uikit::Rect settings = PlaceOf("settings", "install_setting");
  const uikit::Rect edit = PlaceOf("settings_panel", "install_file_path_edit");
  const uikit::Rect install = PlaceOf("settings_panel", "install_btn");
  ASSERT_GT(settings.Width(), 0);
  ASSERT_GT(edit.Width(), 0);
  ASSERT_GT(install.Width(), 0);

  ASSERT_TRUE(run.Start(x->Display(), {}));
  std::string id;
  ASSERT_TRUE(testutil::Eventually([&] {
    id = CommandOutput(std::string("xdotool search --onlyvisible --name '") + kTitle + "' 2>/dev/null | head -1");
    return !id.empty();
  }));
  id = id.substr(0, id.find('\n'));
  auto geometry = [&](int& left, int& top, int& width, int& height) {
    std::istringstream in(CommandOutput("xdotool getwindowgeometry --shell " + id));
    std::string line;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const int v = std::atoi(line.c_str() + eq + 1);
      const std::string k = line.substr(0, eq);
      if (k == "X") left = v;
      else if (k == "Y") top = v;
      else if (k == "WIDTH") width = v;
      else if (k == "HEIGHT") height = v;
    }
  };
  int left = 0, top = 0, width = 0, height = 0;
  geometry(left, top, width, height);
  EXPECT_EQ(height, 360);
  // Centred on the 1024 × 768 screen.
  EXPECT_EQ(left, (1024 - width) / 2);
  EXPECT_EQ(top, (768 - height) / 2);
  auto click = [&](const uikit::Rect& r) {
    std::vector<std::string> args = ClickAt(left, top, r);
    args.insert(args.begin(), "xdotool");
    return testutil::RunProgram(args);
  };
  // The window's pixels, to see the panel arrive and settle.
  auto picture = [&] { return CommandOutput("import -window " + id + " -depth 8 rgb:- 2>/dev/null | md5sum"); };
  const std::string closed = picture();
  ASSERT_EQ(click(settings), 0);
  EXPECT_TRUE(testutil::Eventually([&] {
    geometry(left, top, width, height);
    return height == 560;
  }));
  // The panel slides in (a fifth of a second, timed from its first drawing) before its
  // path box is clicked: the window has changed and stayed the same for longer than a
  // slide. A click after that lands where the panel rests, even on a starved program,
  // since the slide is timed by the clock, not by frames.
  std::string last;
  auto lastSeen = std::chrono::steady_clock::now();
  EXPECT_TRUE(testutil::Eventually([&] {
    const std::string now = picture();
    const auto at = std::chrono::steady_clock::now();
    if (now != last) {
      last = now;
      lastSeen = at;
      return false;
    }
    return now != closed && at - lastSeen >= std::chrono::milliseconds(300);
  }));
  const std::string folder = run.Root() + "/typed programs/Vexlor";
  ASSERT_EQ(click(edit), 0);
  ASSERT_EQ(testutil::RunProgram({"xdotool", "key", "ctrl+a", "type", folder}), 0);
  ASSERT_EQ(click(install), 0);
  EXPECT_EQ(run.Wait(), 0);

  const std::string product = folder + "/Vexlor Screen Recorder/" + site.ProductName();
  const std::string record = testutil::ReadAll(product + ".started.txt");
  EXPECT_NE(record.find("exe=" + product), std::string::npos) << record;
  const std::string text = run.Log();
  EXPECT_NE(text.find(" Click install button"), std::string::npos);
  EXPECT_NE(text.find(" install Finished"), std::string::npos);
  EXPECT_EQ(site.Sim().RequestsTo(testutil::InstallerSite::kInstallerPath).empty(), false);
}

// The first visible window with that name on the X server ("" when none yet).
std::string WindowNamed(const std::string& name) {
  const std::string id =
      CommandOutput("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null | head -1");
  return id.substr(0, id.find('\n'));
}

// The place of an X window, as xdotool gives it.
uikit::Rect WindowPlace(const std::string& id) {
  std::istringstream in(CommandOutput("xdotool getwindowgeometry --shell " + id));
  std::string line;
  int left = 0, top = 0, width = 0, height = 0;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const int v = std::atoi(line.c_str() + eq + 1);
    const std::string k = line.substr(0, eq);
    if (k == "X") left = v;
    else if (k == "Y") top = v;
    else if (k == "WIDTH") width = v;
    else if (k == "HEIGHT") height = v;
  }
  return uikit::Rect{left, top, left + width, top + height};
}

// The environment's proxy (Debian's tinyproxy) names no user, and the proxy wants one:
// the download is refused, and the window asks for a user name and password in a box of its own. Typed
// there through the X server, they reach the proxy and the installation goes on; no file
// the run leaves holds the password, the diagnostic log holds neither.
TEST(DesktopInstall, AProxyThatWantsAPasswordIsAnsweredInTheProgramsBox) {
  testutil::XvfbServer* x = testutil::ProcessDisplay();
  ASSERT_NE(x, nullptr);
  testutil::InstallerSite site;
  ASSERT_TRUE(site.Ok()) << site.Error();
  if (TinyProxy::Binary().empty()) GTEST_SKIP() << "tinyproxy is missing (scripts/install-deps.sh installs tinyproxy-bin)";
  TinyProxy proxy;
  ASSERT_TRUE(proxy.Start("vxuser3", "Secret-x9q4")) << proxy.Error();
  // The maker's services are asked by the name "localhost", which goes direct; the
  // installer's address (127.0.0.1) goes through the proxy.
  std::vector<std::string> pack = site.Pack();
  const std::string numeric = "=http://127.0.0.1:";
  for (size_t i = 1; i < pack.size(); ++i) {
    const size_t at = pack[i].find(numeric);
    if (pack[i - 1] == "--setting" && at != std::string::npos) pack[i].replace(at, numeric.size(), "=http://localhost:");
  }
  testutil::ProgramRun run(pack);
  ASSERT_TRUE(run.Ok());
  const uikit::Rect settings = PlaceOf("settings", "install_setting");
  const uikit::Rect edit = PlaceOf("settings_panel", "install_file_path_edit");
  const uikit::Rect install = PlaceOf("settings_panel", "install_btn");
  ASSERT_GT(settings.Width(), 0);
  ASSERT_GT(edit.Width(), 0);
  ASSERT_GT(install.Width(), 0);
  // The box's fields and OK as the box lays them out.
  const std::string question = "box_" + std::to_string(flow::MsgProxyCredentials);
  const uikit::Rect user = PlaceOf(question, "proxy_user"), password = PlaceOf(question, "proxy_password"),
                    ok = PlaceOf(question, "btn_yes");
  ASSERT_GT(user.Width(), 0);
  ASSERT_GT(password.Width(), 0);
  ASSERT_GT(ok.Width(), 0);

  ASSERT_TRUE(run.Start(x->Display(), {},
                        {"http_proxy=http://" + proxy.HostAndPort(), "no_proxy=localhost", "NO_PROXY=", "all_proxy="}));
  std::string main;
  ASSERT_TRUE(testutil::Eventually([&] { return !(main = WindowNamed(kTitle)).empty(); }));
  auto click = [](const uikit::Rect& window, const uikit::Rect& r) {
    std::vector<std::string> args = ClickAt(window.left, window.top, r);
    args.insert(args.begin(), "xdotool");
    return testutil::RunProgram(args);
  };
  // The install folder inside the run's own folders, typed in the settings panel once it
  // has slid in and settled (as the whole installation above does).
  ASSERT_EQ(click(WindowPlace(main), settings), 0);
  EXPECT_TRUE(testutil::Eventually([&] { return WindowPlace(main).Height() == 560; }));
  auto picture = [&] { return CommandOutput("import -window " + main + " -depth 8 rgb:- 2>/dev/null | md5sum"); };
  std::string last;
  auto lastSeen = std::chrono::steady_clock::now();
  EXPECT_TRUE(testutil::Eventually([&] {
    const std::string now = picture();
    const auto at = std::chrono::steady_clock::now();
    if (now != last) {
      last = now;
      lastSeen = at;
      return false;
    }
    return at - lastSeen >= std::chrono::milliseconds(300);
  }));
  const uikit::Rect at = WindowPlace(main);
  const std::string folder = run.Root() + "/programs/Vexlor";
  ASSERT_EQ(click(at, edit), 0);
  ASSERT_EQ(testutil::RunProgram({"xdotool", "key", "ctrl+a", "type", folder}), 0);
  ASSERT_EQ(click(at, install), 0);

  std::string box;
  ASSERT_TRUE(testutil::Eventually([&] { return !(box = WindowNamed(MessageBoxWnd::Title())).empty(); }))
      << run.Log();
  const uikit::Rect boxAt = WindowPlace(box);
  ASSERT_EQ(click(boxAt, user), 0);
  ASSERT_EQ(testutil::RunProgram({"xdotool", "type", "vxuser3"}), 0);
  ASSERT_EQ(click(boxAt, password), 0);
  ASSERT_EQ(testutil::RunProgram({"xdotool", "type", "Secret-x9q4"}), 0);
  ASSERT_EQ(click(boxAt, ok), 0);
  EXPECT_EQ(run.Wait(), 0);

  // tinyproxy passes a request on only with the credentials it wants: every request for
  // the installer that reached the origin came through it, with what was typed.
  const std::vector<SimRequest> installer = site.Sim().RequestsTo(testutil::InstallerSite::kInstallerPath);
  EXPECT_FALSE(installer.empty()) << proxy.Log();
  for (const SimRequest& r : installer)
    EXPECT_NE(r.Header("Via").find("tinyproxy"), std::string::npos) << r.method << " " << r.target;
  const std::string product = folder + "/Vexlor Screen Recorder/" + site.ProductName();
  EXPECT_NE(testutil::ReadAll(product + ".started.txt").find("exe=" + product), std::string::npos);
  const std::string text = run.Log();
  EXPECT_NE(text.find(" ShowMsgBox: 16"), std::string::npos) << text;
  EXPECT_EQ(text.find("Configure Load From File"), std::string::npos) << "the service was asked, not the proxy";
  EXPECT_NE(text.find(" install Finished"), std::string::npos) << text;
  for (const char* secret : {"Secret-x9q4", "vxuser3"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  EXPECT_EQ(CommandOutput("grep -rl -- 'Secret-x9q4' '" + run.Root() + "' 2>/dev/null"), "");
}

}  // namespace
