// The desktop host in a real X server (Xvfb): a real window, a real click sent through
// the X server by xdotool, a screenshot of the screen, and the kit's messages and
// timers running inside GTK's main loop.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "LibraryLeaks.h"
#include "DesktopDriver.h"
#include "XvfbServer.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"
#include "uikit/CairoHandles.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"
#include "uikit_gtk/DesktopHost.h"

// After the kit's headers: X11's own defines a macro KeyPress.
#include <gdk/gdkx.h>

namespace {

const char kPage[] = R"(<Window size="200,100" caption="0,0,0,30">
  <VerticalLayout bkcolor="#FF3366CC">
    <Control height="30" />
    <HorizontalLayout height="40">
      <Control width="20" />
      <Button name="btn" width="80" bkcolor="#FFFFCC00" />
      <Control />
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

// xdotool's words for a drag with the left button from the window's point (x, y) plus
// the first of `points`, through the others.
std::vector<std::string> Drag(int x, int y, const std::vector<std::pair<int, int>>& points) {
  std::vector<std::string> words;
  for (size_t i = 0; i < points.size(); ++i) {
    words.insert(words.end(), {"mousemove", "--sync", std::to_string(x + points[i].first),
                               std::to_string(y + points[i].second)});
    if (i == 0) words.insert(words.end(), {"mousedown", "1"});
  }
  words.insert(words.end(), {"mouseup", "1"});
  return words;
}

class Desktop : public ::testing::Test {
 protected:
  // GTK opens its display once per process, so the X server lives as long as the process
  // (its destructor stops it at exit): a second round of the suite finds it still there.
  static void SetUpTestSuite() {
    server_ = testutil::ProcessDisplay();
    ASSERT_NE(server_, nullptr) << "no X server, or GTK cannot open it";
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->Ok());
    ASSERT_TRUE(page_.LoadText(kPage, nullptr));
  }
  static testutil::XvfbServer* server_;
  uikit::Page page_;
};
testutil::XvfbServer* Desktop::server_ = nullptr;

using testutil::RunXdotool;
using testutil::WatchFirstDraw;
using testutil::XdotoolRun;

uint32_t PngPixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

TEST_F(Desktop, AClickThroughTheXServerReachesTheKitAndTheScreenShowsThePage) {
  uikit::MessageLoop loop;
  uikit::DesktopHost host(page_, nullptr, loop);
  host.Create("test");
  std::string shotPath = testutil::MakeTempDir("uikit") + "/screen.png";
  int clicks = 0, importStatus = -1;
  host.View().SetNotifyHandler([&](const uikit::Notify& n) {
    if (n.type != "click" || n.sender->GetName() != "btn") return;
    ++clicks;
    importStatus = testutil::RunProgram({"import", "-window", "root", "png:" + shotPath});
  });
  XdotoolRun run;
  run.args = [](int x, int y) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(x + 60), std::to_string(y + 50), "click", "1"};
  };
  run.verdict = [&] { return clicks == 1 && importStatus == 0 ? 0 : 1; };
  EXPECT_EQ(RunXdotool(host, loop, run), 0) << "xdotool " << run.xdotoolStatus << ", clicks " << clicks
                                            << ", import " << importStatus;
  ASSERT_EQ(clicks, 1);

  const uikit::OwnedSurface owned(cairo_image_surface_create_from_png(shotPath.c_str()));
  cairo_surface_t* shot = owned.get();
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(shot), 1024);
  struct Point {
    int x, y;
    uint32_t rgb;
  } points[] = {{5, 5, 0x3366CC}, {190, 90, 0x3366CC}, {150, 50, 0x3366CC}, {25, 35, 0xFFCC00}, {95, 65, 0xFFCC00}};
  for (const Point& p : points)
    EXPECT_EQ(PngPixel(shot, run.originX + p.x, run.originY + p.y), p.rgb) << p.x << "," << p.y;
  // Outside the window the screen is not the page.
  EXPECT_NE(PngPixel(shot, run.originX + 210, run.originY + 50), 0x3366CCu);
}

TEST_F(Desktop, DraggingTheCaptionMovesTheWindowAndClicksNothing) {
  uikit::MessageLoop loop;
  uikit::DesktopHost host(page_, nullptr, loop);
  host.Create("test");
  int notifications = 0;
  host.View().SetNotifyHandler([&](const uikit::Notify&) { ++notifications; });
  XdotoolRun run;
  run.args = [](int x, int y) { return Drag(x, y, {{150, 10}, {200, 40}, {250, 60}}); };
  int movedX = 0, movedY = 0;
  run.verdict = [&] {
    gdk_window_get_origin(gtk_widget_get_window(host.Window()), &movedX, &movedY);
    return 0;
  };
  EXPECT_EQ(RunXdotool(host, loop, run), 0) << "xdotool " << run.xdotoolStatus;
  EXPECT_EQ(movedX - run.originX, 100);
  EXPECT_EQ(movedY - run.originY, 50);
  EXPECT_EQ(notifications, 0);
}

struct Relay : uikit::MessageTarget {
  uikit::MessageLoop* loop;
  uikit::WindowId id = 0;
  std::thread worker;
  std::thread::id handledOn;
  int ticks = 0;
  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t) override {
    if (msg == uikit::WM_TIMER && wParam == 5) {
      ++ticks;
      loop->KillTimer(id, 5);
      worker = std::thread([this] { loop->Post(id, uikit::WM_USER + 1); });
    } else if (msg == uikit::WM_USER + 1) {
      handledOn = std::this_thread::get_id();
      loop->PostQuit(7);
    }
  }
};

TEST_F(Desktop, TimersAndPostsFromWorkerThreadsRunInsideTheGtkLoop) {
  uikit::MessageLoop loop;
  uikit::DesktopHost host(page_, nullptr, loop);
  host.Create("test");
  Relay relay;
  relay.loop = &loop;
  relay.id = loop.Register(&relay);
  ASSERT_TRUE(loop.SetTimer(relay.id, 5, 30));
  EXPECT_EQ(host.Run(), 7);
  relay.worker.join();
  EXPECT_EQ(relay.ticks, 1);
  EXPECT_EQ(relay.handledOn, std::this_thread::get_id());
  loop.Unregister(relay.id);
}

TEST_F(Desktop, TheHeadlessSwitchWinsOverAnOpenDisplay) {
  char prog[] = "t";
  char headless[] = "--headless";
  char* args[] = {prog, headless, nullptr};
  EXPECT_FALSE(uikit::WantDesktopHost(2, args));
  EXPECT_TRUE(uikit::WantDesktopHost(1, args));
  EXPECT_FALSE(uikit::WantDesktopHost("x --headless"));
  EXPECT_TRUE(uikit::WantDesktopHost("debug"));
  // No display named: no desktop, and GTK is not asked.
  testutil::ScopedEnv noX("DISPLAY", nullptr), noWayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_FALSE(uikit::WantDesktopHost(1, args));
}

// A page of its own per test below; the fixture's page stays for the first tests.
struct OwnPage {
  uikit::Page page;
  explicit OwnPage(const char* markup) { EXPECT_TRUE(page.LoadText(markup, nullptr)); }
};

TEST_F(Desktop, TypingThroughTheXServerFillsTheEditBoxAndTheWheelScrolls) {
  OwnPage own(R"(<Window size="240,120"><VerticalLayout bkcolor="#FFFFFFFF">
      <Edit name="e" height="30" text="ab" />
      <VerticalLayout name="panel" height="90" vscrollbar="true">
        <Control height="300" bkcolor="#FF00FF00" />
      </VerticalLayout>
    </VerticalLayout></Window>)");
  uikit::MessageLoop loop;
  uikit::DesktopHost host(own.page, nullptr, loop);
  host.Create("test");
  XdotoolRun run;
  // A German keyboard has keys for ü and ß (xdotool types the text key by key; it would
  // remap spare keys for letters the keyboard lacks, and GTK may read a key after its
  // next remapping).
  ASSERT_EQ(testutil::RunProgram({"setxkbmap", "-display", server_->Display(), "de"}), 0);
  // The wheel twice over the panel, then a click in front of the text and the typing
  // (xdotool's "type" takes the rest of its arguments).
  run.args = [](int x, int y) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(x + 50), std::to_string(y + 80),
                                    "click", "5", "click", "5",
                                    "mousemove", "--sync", std::to_string(x + 5), std::to_string(y + 15), "click", "1",
                                    "type", "Grüße, ok "};
  };
  run.verdict = [] { return 0; };
  EXPECT_EQ(RunXdotool(host, loop, run), 0) << "xdotool " << run.xdotoolStatus;
  testutil::RunProgram({"setxkbmap", "-display", server_->Display(), "us"});
  EXPECT_EQ(own.page.FindControl("e")->GetText(), "Grüße, ok ab");
  uikit::PageView::ScrollBar bar;
  ASSERT_TRUE(host.View().GetScrollBar(own.page.FindControl("panel"), bar));
  EXPECT_EQ(bar.pos, 2 * (12 + 8));  // two notches of the default font's line
}

TEST_F(Desktop, HoveringAButtonRedrawsOnlyThatButton) {
  uikit::MessageLoop loop;
  uikit::DesktopHost host(page_, nullptr, loop);
  host.Create("test");
  // The areas GTK asked the window to draw while the button is hot. The pointer rests
  // on the page first: its arrival gives the window the focus, which GTK redraws whole.
  struct Record {
    uikit::DesktopHost* host;
    std::vector<cairo_rectangle_int_t> areas;
  } record{&host, {}};
  auto onDraw = +[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
    auto* r = static_cast<Record*>(p);
    if (!r->host->View().HotControl()) return FALSE;
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    r->areas.push_back(cairo_rectangle_int_t{int(x1), int(y1), int(x2 - x1), int(y2 - y1)});
    return FALSE;
  };
  g_signal_connect_after(gtk_bin_get_child(GTK_BIN(host.Window())), "draw", G_CALLBACK(onDraw), &record);
  XdotoolRun run;
  run.args = [](int x, int y) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(x + 150), std::to_string(y + 85),
                                    "sleep", "0.3",
                                    "mousemove", "--sync", std::to_string(x + 60), std::to_string(y + 50)};
  };
  // Waits for the frame after the hover before judging.
  run.finish = [&] {
    g_timeout_add(
        50, +[](gpointer p) -> gboolean {
          static_cast<uikit::MessageLoop*>(p)->PostQuit(0);
          return G_SOURCE_REMOVE;
        },
        &loop);
  };
  EXPECT_EQ(RunXdotool(host, loop, run), 0) << "xdotool " << run.xdotoolStatus;
  ASSERT_FALSE(record.areas.empty());
  for (const auto& r : record.areas) {
    EXPECT_EQ(r.x, 20);
    EXPECT_EQ(r.y, 30);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 40);
  }
}

TEST_F(Desktop, DraggingTheSizeBoxResizesTheWindowAndThePage) {
  OwnPage own(R"(<Window size="200,100" sizebox="4,4,6,6" caption="0,0,0,30">
      <VerticalLayout bkcolor="#FF3366CC" /></Window>)");
  uikit::MessageLoop loop;
  uikit::DesktopHost host(own.page, nullptr, loop);
  host.Create("test");
  XdotoolRun run;
  run.args = [](int x, int y) { return Drag(x, y, {{197, 97}, {230, 110}, {257, 127}}); };
  int width = 0, height = 0;
  // The page follows once GTK has laid the window out again (on its next frame). The
  // drag's middle point may be seen first: wait for where it ended.
  struct Wait {
    uikit::DesktopHost* host;
    uikit::MessageLoop* loop;
    int tries = 0;
  } wait{&host, &loop};
  run.finish = [&] {
    g_timeout_add(
        10, +[](gpointer p) -> gboolean {
          auto* w = static_cast<Wait*>(p);
          const bool ended = w->host->View().Width() == 260 && w->host->View().Height() == 130;
          if (!ended && ++w->tries < 1000) return G_SOURCE_CONTINUE;
          w->loop->PostQuit(0);
          return G_SOURCE_REMOVE;
        },
        &wait);
  };
  EXPECT_EQ(RunXdotool(host, loop, run), 0) << "xdotool " << run.xdotoolStatus;
  gtk_window_get_size(GTK_WINDOW(host.Window()), &width, &height);
  EXPECT_EQ(width, 260);
  EXPECT_EQ(height, 130);
  EXPECT_EQ(host.View().Width(), 260);
  EXPECT_EQ(host.View().Height(), 130);
}

// Counts clicks of one window's buttons.
struct Clicks {
  std::vector<std::string> names;
  void Watch(uikit::DesktopHost& host) {
    host.View().SetNotifyHandler([this](const uikit::Notify& n) {
      if (n.type == "click") names.push_back(n.sender->GetName());
    });
  }
};

struct Nothing : uikit::MessageTarget {
  void HandleMessage(uint32_t, uintptr_t, intptr_t) override {}
};

TEST_F(Desktop, AModalWindowRunsItsOwnLoopWhileItsOwnerTakesNoInput) {
  uikit::MessageLoop loop;
  uikit::DesktopHost owner(page_, nullptr, loop);
  owner.Create("owner");
  owner.MoveTo(100, 120);
  owner.Show();
  OwnPage own(R"(<Window size="120,60"><HorizontalLayout bkcolor="#FFFFFFFF">
      <Button name="ok" bkcolor="#FF00AA00" /></HorizontalLayout></Window>)");
  uikit::DesktopHost modal(own.page, nullptr, loop);
  modal.Create("modal");
  modal.MoveTo(400, 120);
  Clicks ownerClicks, modalClicks;
  ownerClicks.Watch(owner);
  modalClicks.Watch(modal);
  Nothing nothing;
  uikit::WindowId poke = loop.Register(&nothing);
  bool finished = false, ownerDisabled = false;
  XdotoolRun run;
  // The owner's button first (ignored), then the modal window's.
  run.args = [](int x, int y) {
    return std::vector<std::string>{"mousemove", "--sync", "160", "170", "click", "1",
                                    "mousemove", "--sync", std::to_string(x + 60), std::to_string(y + 30), "click", "1"};
  };
  run.finish = [&] {
    finished = true;
    loop.Post(poke, uikit::WM_USER);  // the modal loop looks at its condition after a message
  };
  WatchFirstDraw(modal, loop, run);
  bool ended = modal.RunModal(&owner, [&] {
    if (!modalClicks.names.empty()) ownerDisabled = !gtk_widget_get_sensitive(owner.Window());
    return finished && !modalClicks.names.empty();
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(run.xdotoolStatus, 0);
  EXPECT_TRUE(ownerClicks.names.empty());
  EXPECT_EQ(modalClicks.names, (std::vector<std::string>{"ok"}));
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(gtk_widget_get_sensitive(owner.Window()));
  EXPECT_FALSE(gtk_widget_get_visible(modal.Window()));
  EXPECT_FALSE(loop.QuitPosted());
  loop.Unregister(poke);
}

// Answers the first dialog of the type that shows, from inside the loop: `shown` runs
// once when it is up, `look` gives the answer once `ready` holds.
struct DialogAnswer {
  GType type;
  std::function<int(GtkWidget*)> look;  // returns the response
  uikit::DesktopHost* owner;
  std::function<void()> shown{};
  std::function<bool()> ready{};
  bool ownerDisabled = false;
  bool seen = false;
  static gboolean Poll(gpointer p) {
    auto* a = static_cast<DialogAnswer*>(p);
    const uikit::OwnedGList all(gtk_window_list_toplevels());
    GtkWidget* found = nullptr;
    for (GList* l = all.get(); l; l = l->next)
      if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, a->type) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
        found = GTK_WIDGET(l->data);
    if (!found) return G_SOURCE_CONTINUE;
    if (!a->seen && a->shown) a->shown();
    a->seen = true;
    if (a->ready && !a->ready()) return G_SOURCE_CONTINUE;
    a->ownerDisabled = !gtk_widget_get_sensitive(a->owner->Window());
    gtk_dialog_response(GTK_DIALOG(found), a->look(found));
    return G_SOURCE_REMOVE;
  }
};

struct Counter : uikit::MessageTarget {
  int messages = 0;
  void HandleMessage(uint32_t, uintptr_t, intptr_t) override { ++messages; }
};

TEST_F(Desktop, TheSystemMessageBoxAndFolderChooserAreModalOverTheOwner) {
  uikit::MessageLoop loop;
  uikit::DesktopHost owner(page_, nullptr, loop);
  owner.Create("owner");
  owner.Show();
  Counter counter;
  uikit::WindowId id = loop.Register(&counter);

  std::string shownText, shownTitle;
  DialogAnswer yes{GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* d) {
                     gchar* text = nullptr;
                     g_object_get(d, "text", &text, nullptr);
                     const uikit::OwnedGText owned(text);
                     shownText = text ? text : "";
                     shownTitle = gtk_window_get_title(GTK_WINDOW(d));
                     return int(uikit::IDYES);
                   },
                   &owner};
  // While the box is up, a worker thread's message is handled.
  std::thread worker;
  yes.shown = [&] { worker = std::thread([&] { loop.Post(id, uikit::WM_USER); }); };
  yes.ready = [&] { return counter.messages == 1; };
  g_timeout_add(20, DialogAnswer::Poll, &yes);
  EXPECT_EQ(uikit::SystemMessageBox(loop, &owner, "<b>Replace</b> 50% of it?", "Question",
                                    uikit::MB_YESNO | uikit::MB_ICONQUESTION),
            uikit::IDYES);
  if (worker.joinable()) worker.join();
  EXPECT_EQ(shownText, "<b>Replace</b> 50% of it?");  // as written, not as markup
  EXPECT_EQ(shownTitle, "Question");
  EXPECT_TRUE(yes.ownerDisabled);
  EXPECT_TRUE(gtk_widget_get_sensitive(owner.Window()));

  std::string dir = testutil::MakeTempDir("uikit");
  // The user goes to the folder and, once it shows, takes it.
  GtkWidget* chooser = nullptr;
  DialogAnswer pick{GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkWidget*) { return int(GTK_RESPONSE_ACCEPT); }, &owner};
  pick.shown = [&] {
    const uikit::OwnedGList all(gtk_window_list_toplevels());
    for (GList* l = all.get(); l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) chooser = GTK_WIDGET(l->data);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.c_str());
  };
  pick.ready = [&] {
    const uikit::OwnedGText now(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
    return now && dir == now.get();
  };
  g_timeout_add(20, DialogAnswer::Poll, &pick);
  std::string folder = "/";
  EXPECT_TRUE(uikit::ChooseFolder(loop, &owner, "Browse", folder));
  EXPECT_EQ(folder, dir);
  EXPECT_TRUE(pick.ownerDisabled);

  DialogAnswer cancel{GTK_TYPE_FILE_CHOOSER_DIALOG, [](GtkWidget*) { return int(GTK_RESPONSE_CANCEL); }, &owner};
  g_timeout_add(20, DialogAnswer::Poll, &cancel);
  folder = dir;
  EXPECT_FALSE(uikit::ChooseFolder(loop, &owner, "Browse", folder));
  EXPECT_EQ(folder, dir);
  loop.Unregister(id);
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

TEST_F(Desktop, TheWindowIconComesFromThePackageAndTheScaleDoublesThePage) {
  const uikit::OwnedSurface img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 24));
  std::string png;
  cairo_surface_write_to_png_stream(img.get(), AppendBytes, &png);
  package::PackageEntries entries{{"skin/logo.png", png}};
  std::string zip;
  ASSERT_TRUE(package::BuildZip(entries, zip));
  package::SkinPackage package;
  ASSERT_TRUE(package.Open(zip));

  // Every window on the display at twice the scale, as on a HiDPI screen.
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_set_window_scale(display, 2);
  uikit::MessageLoop loop;
  uikit::DesktopHost host(page_, &package, loop);
  host.Create("test");
  EXPECT_TRUE(host.SetIcon("skin\\logo.png"));
  EXPECT_FALSE(host.SetIcon("skin/none.png"));
  GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(host.Window()));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);

  std::string shotPath = testutil::MakeTempDir("uikit") + "/screen.png";
  int importStatus = -1;
  XdotoolRun run;
  run.args = [](int, int) { return std::vector<std::string>{"sleep", "0"}; };
  run.verdict = [&] {
    importStatus = testutil::RunProgram({"import", "-window", "root", "png:" + shotPath});
    return 0;
  };
  EXPECT_EQ(RunXdotool(host, loop, run), 0);
  int scale = host.Scale();
  gdk_x11_display_set_window_scale(display, 1);
  EXPECT_EQ(scale, 2);
  ASSERT_EQ(importStatus, 0);
  const uikit::OwnedSurface owned(cairo_image_surface_create_from_png(shotPath.c_str()));
  cairo_surface_t* shot = owned.get();
  ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
  // The origin is in page pixels too: the window's top left corner is at twice it.
  int x0 = run.originX * 2, y0 = run.originY * 2;
  EXPECT_EQ(PngPixel(shot, x0 + 10, y0 + 10), 0x3366CCu);
  EXPECT_EQ(PngPixel(shot, x0 + 395, y0 + 195), 0x3366CCu);   // the page's corner, at 400 × 200
  EXPECT_EQ(PngPixel(shot, x0 + 2 * 25, y0 + 2 * 35), 0xFFCC00u);  // the button, 2 × its place
  EXPECT_EQ(PngPixel(shot, x0 + 2 * 99, y0 + 2 * 69), 0xFFCC00u);
  EXPECT_NE(PngPixel(shot, x0 + 405, y0 + 100), 0x3366CCu);
}

using testutil::ProgramRun;
using testutil::Eventually;

TEST_F(Desktop, TheProgramShowsItsPageInAWindowUnlessToldHeadless) {
  const char kTitle[] = "Vexlor Screen Recorder";
  ProgramRun run;
  ASSERT_TRUE(run.Ok());
  ASSERT_TRUE(run.Start(server_->Display(), {}));
  ASSERT_TRUE(Eventually([&] { return testutil::RunProgram({"xdotool", "search", "--onlyvisible", "--name", kTitle}) == 0; }));
  // A picture of the window: the settings page is white around its controls.
  std::string shot = testutil::MakeTempDir("uikit") + "/window.png";
  std::string id = testutil::CommandOutput(std::string("xdotool search --onlyvisible --name '") + kTitle + "' | head -1");
  id.erase(std::min(id.find('\n'), id.size()));
  ASSERT_FALSE(id.empty());
  // A mapped window may not have drawn its first frame yet (it shows black): pictures are
  // taken until the page is there.
  uikit::OwnedSurface owned;
  cairo_surface_t* img = nullptr;
  auto drawn = [&] {
    owned.reset();
    img = nullptr;
    if (testutil::RunProgram({"import", "-window", id, "png:" + shot}) != 0) return false;
    owned.reset(cairo_image_surface_create_from_png(shot.c_str()));
    img = owned.get();
    return cairo_surface_status(img) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_width(img) > 640 &&
           cairo_image_surface_get_height(img) > 350 && PngPixel(img, 5, 40) == 0xFFFFFFu &&
           PngPixel(img, 640, 350) == 0xFFFFFFu;
  };
  const bool pageShown = Eventually(drawn);
  ASSERT_NE(img, nullptr) << "no picture of the window";
  ASSERT_EQ(cairo_surface_status(img), CAIRO_STATUS_SUCCESS);
  // The window starts collapsed, at the main window's own height (the panels closed).
  EXPECT_EQ(cairo_image_surface_get_width(img), 650);
  EXPECT_EQ(cairo_image_surface_get_height(img), 360);
  EXPECT_TRUE(pageShown) << "the settings page is white at (5,40) and (640,350)";
  // The screen it measured, in its log (and in its start-up report).
  EXPECT_NE(run.Log().find(" Screen: 1024*768, 1\n"), std::string::npos) << run.Log().substr(0, 400);
  EXPECT_EQ(run.Close(), 0);

  // "--headless": the program runs its window without showing it.
  ProgramRun headless;
  ASSERT_TRUE(headless.Ok());
  ASSERT_TRUE(headless.Start(server_->Display(), {"--headless"}));
  ASSERT_TRUE(Eventually([&] { return headless.Started(); }));
  EXPECT_NE(testutil::RunProgram({"xdotool", "search", "--name", kTitle}), 0);
  EXPECT_NE(headless.Log().find(" Screen: 0*0, 0\n"), std::string::npos) << "no screen without a window";
  EXPECT_EQ(headless.Close(), 0);
}

}  // namespace
