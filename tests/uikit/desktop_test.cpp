// The desktop host in a real X server (Xvfb): a real window, a real click sent through
// the X server by xdotool, a screenshot of the screen, and the kit's messages and
// timers running inside GTK's main loop.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "XvfbServer.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"
#include "uikit_gtk/DesktopHost.h"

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

class Desktop : public ::testing::Test {
 protected:
  // GTK opens its display once per process, so the X server lives as long as the process
  // (its destructor stops it at exit): a second round of the suite finds it still there.
  static void SetUpTestSuite() {
    static testutil::XvfbServer server;
    server_ = &server;
    ASSERT_TRUE(server_->Ok()) << server_->Error();
    static const bool opened = [] {
      setenv("DISPLAY", server_->Display().c_str(), 1);
      return uikit::DesktopHost::OpenDisplay();
    }();
    ASSERT_TRUE(opened);
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->Ok());
    ASSERT_TRUE(page_.LoadText(kPage, nullptr));
  }
  static testutil::XvfbServer* server_;
  uikit::Page page_;
};
testutil::XvfbServer* Desktop::server_ = nullptr;

// A run of xdotool against the shown window: started after the first frame is out,
// with arguments made from the window's place on the screen; when xdotool is done and
// every event it caused has been handled, `verdict` gives the loop's exit code.
struct XdotoolRun {
  uikit::MessageLoop* loop;
  uikit::DesktopHost* host;
  std::function<std::vector<std::string>(int x, int y)> args;
  std::function<int()> verdict;
  int originX = 0, originY = 0;
  bool started = false;
  int xdotoolStatus = -1;
};

gboolean Judge(gpointer p) {
  auto* run = static_cast<XdotoolRun*>(p);
  // The run ends only here, once xdotool is gone, so no callback outlives the test.
  run->loop->PostQuit(run->verdict());
  return G_SOURCE_REMOVE;
}

void XdotoolDone(GPid pid, gint status, gpointer p) {
  auto* run = static_cast<XdotoolRun*>(p);
  g_spawn_close_pid(pid);
  run->xdotoolStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run->xdotoolStatus != 0) {
    run->loop->PostQuit(100);
    return;
  }
  // What xdotool did is in the X server's queue for us by now: after a round trip it
  // has been read, and a low-priority check runs after it is handled.
  gdk_display_sync(gdk_display_get_default());
  g_idle_add_full(G_PRIORITY_LOW, Judge, run, nullptr);
}

gboolean StartXdotool(gpointer p) {
  auto* run = static_cast<XdotoolRun*>(p);
  gdk_display_sync(gdk_display_get_default());
  gdk_window_get_origin(gtk_widget_get_window(run->host->Window()), &run->originX, &run->originY);
  std::vector<std::string> args = run->args(run->originX, run->originY);
  args.insert(args.begin(), "xdotool");
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  GPid pid;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr)) {
    run->loop->PostQuit(101);
    return G_SOURCE_REMOVE;
  }
  g_child_watch_add(pid, XdotoolDone, run);
  return G_SOURCE_REMOVE;
}

gboolean FirstDraw(GtkWidget*, cairo_t*, gpointer p) {
  auto* run = static_cast<XdotoolRun*>(p);
  if (!run->started) {
    run->started = true;
    g_idle_add(StartXdotool, run);  // once the frame is out
  }
  return FALSE;
}

int RunXdotool(uikit::DesktopHost& host, uikit::MessageLoop& loop, XdotoolRun& run) {
  run.loop = &loop;
  run.host = &host;
  g_signal_connect_after(gtk_bin_get_child(GTK_BIN(host.Window())), "draw", G_CALLBACK(FirstDraw), &run);
  host.MoveTo(100, 120);
  host.Show();
  return host.Run();
}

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

  cairo_surface_t* shot = cairo_image_surface_create_from_png(shotPath.c_str());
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
  cairo_surface_destroy(shot);
}

TEST_F(Desktop, DraggingTheCaptionMovesTheWindowAndClicksNothing) {
  uikit::MessageLoop loop;
  uikit::DesktopHost host(page_, nullptr, loop);
  host.Create("test");
  int notifications = 0;
  host.View().SetNotifyHandler([&](const uikit::Notify&) { ++notifications; });
  XdotoolRun run;
  run.args = [](int x, int y) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(x + 150), std::to_string(y + 10),
                                    "mousedown", "1", "mousemove", "--sync", std::to_string(x + 200),
                                    std::to_string(y + 40), "mousemove", "--sync", std::to_string(x + 250),
                                    std::to_string(y + 60), "mouseup", "1"};
  };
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
}

}  // namespace
