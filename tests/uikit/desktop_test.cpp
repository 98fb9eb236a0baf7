// The desktop host in a real X server (Xvfb): a real window, a real click sent through
// the X server by xdotool, a screenshot of the screen, and the kit's messages and
// timers running inside GTK's main loop.
#include <gtest/gtest.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <thread>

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
  static void SetUpTestSuite() {
    server_ = new testutil::XvfbServer();
    ASSERT_TRUE(server_->Ok()) << server_->Error();
    setenv("DISPLAY", server_->Display().c_str(), 1);
    ASSERT_TRUE(uikit::DesktopHost::OpenDisplay());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_ && server_->Ok());
    ASSERT_TRUE(page_.LoadText(kPage, nullptr));
  }
  static testutil::XvfbServer* server_;
  uikit::Page page_;
};
testutil::XvfbServer* Desktop::server_ = nullptr;

// What the click test goes through, reached from GLib callbacks.
struct ClickRun {
  uikit::MessageLoop* loop;
  uikit::DesktopHost* host;
  std::string shot;
  int originX = 0, originY = 0;
  bool started = false, clicked = false;
  int xdotoolStatus = -1, importStatus = -1;
};

gboolean CheckClickArrived(gpointer p) {
  auto* run = static_cast<ClickRun*>(p);
  // The run ends only here, once xdotool is gone, so no callback outlives the test.
  run->loop->PostQuit(!run->clicked ? 2 : run->importStatus == 0 ? 0 : 4);
  return G_SOURCE_REMOVE;
}

void XdotoolDone(GPid pid, gint status, gpointer p) {
  auto* run = static_cast<ClickRun*>(p);
  g_spawn_close_pid(pid);
  run->xdotoolStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (run->xdotoolStatus != 0) {
    run->loop->PostQuit(1);
    return;
  }
  // The click is in the X server's queue for us by now: after a round trip it has
  // been read, and a low-priority check runs after it is handled.
  gdk_display_sync(gdk_display_get_default());
  g_idle_add_full(G_PRIORITY_LOW, CheckClickArrived, run, nullptr);
}

gboolean SendClick(gpointer p) {
  auto* run = static_cast<ClickRun*>(p);
  gdk_display_sync(gdk_display_get_default());
  gdk_window_get_origin(gtk_widget_get_window(run->host->Window()), &run->originX, &run->originY);
  std::string x = std::to_string(run->originX + 60), y = std::to_string(run->originY + 50);
  gchar* argv[] = {const_cast<gchar*>("xdotool"), const_cast<gchar*>("mousemove"), const_cast<gchar*>("--sync"),
                   const_cast<gchar*>(x.c_str()), const_cast<gchar*>(y.c_str()), const_cast<gchar*>("click"),
                   const_cast<gchar*>("1"), nullptr};
  GPid pid;
  if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                     nullptr, &pid, nullptr)) {
    run->loop->PostQuit(3);
    return G_SOURCE_REMOVE;
  }
  g_child_watch_add(pid, XdotoolDone, run);
  return G_SOURCE_REMOVE;
}

gboolean FirstDraw(GtkWidget*, cairo_t*, gpointer p) {
  auto* run = static_cast<ClickRun*>(p);
  if (!run->started) {
    run->started = true;
    g_idle_add(SendClick, run);  // once the frame is out
  }
  return FALSE;
}

uint32_t PngPixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

TEST_F(Desktop, AClickThroughTheXServerReachesTheKitAndTheScreenShowsThePage) {
  uikit::MessageLoop loop;
  uikit::DesktopHost host(page_, nullptr, loop);
  host.Create("test");
  ClickRun run{&loop, &host, testutil::MakeTempDir("uikit") + "/screen.png"};
  host.View().SetNotifyHandler([&](const uikit::Notify& n) {
    if (n.type != "click" || n.sender->GetName() != "btn") return;
    run.clicked = true;
    run.importStatus = testutil::RunProgram({"import", "-window", "root", "png:" + run.shot});
  });
  g_signal_connect_after(gtk_bin_get_child(GTK_BIN(host.Window())), "draw", G_CALLBACK(FirstDraw), &run);
  host.MoveTo(100, 120);
  host.Show();
  EXPECT_EQ(host.Run(), 0) << "xdotool status " << run.xdotoolStatus;
  ASSERT_TRUE(run.clicked);

  cairo_surface_t* shot = cairo_image_surface_create_from_png(run.shot.c_str());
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
