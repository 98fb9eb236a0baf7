// The host with a display: an undecorated GTK 3 window showing a page. Mouse and keys
// go to the page's input path; pressing in the caption area (away from buttons and
// links) drags the window. The kit's message loop runs inside GTK's main loop: posts
// from worker threads and timers wake it through GLib sources, nothing is polled.
#pragma once
#include <gtk/gtk.h>

#include <atomic>
#include <string>

#include "uikit/MessageLoop.h"
#include "uikit/PageView.h"

namespace uikit {

class DesktopHost {
 public:
  DesktopHost(Page& page, const SkinPackage* package, MessageLoop& loop);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Opens the display (GTK's initialisation); false when there is none.
  static bool OpenDisplay();

  PageView& View() { return view_; }
  GtkWidget* Window() const { return window_; }

  // Makes the window (hidden) at the page's size.
  void Create(const std::string& title);
  void Show();
  void MoveTo(int x, int y);
  // Runs GTK's main loop, handling the kit's messages and timers, until a quit
  // message is posted; returns its exit code.
  int Run();

 private:
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnWake(gpointer self);
  static gboolean OnTimer(gpointer self);
  void Dispatch();
  void ArmTimer();

  PageView view_;
  MessageLoop& loop_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  std::atomic<bool> wakeQueued_{false};
  guint timerSource_ = 0;
  int64_t timerDue_ = 0;
  bool running_ = false;
};

// Which host the program uses: the desktop one when a display can be opened and
// "--headless" is not among the arguments.
bool WantDesktopHost(int argc, char** argv);

}  // namespace uikit
