#include "uikit_gtk/DesktopHost.h"

#include <gdk/gdkkeysyms.h>

#include <cstring>

namespace uikit {

DesktopHost::DesktopHost(Page& page, const SkinPackage* package, MessageLoop& loop)
    : view_(page, package), loop_(loop) {}

DesktopHost::~DesktopHost() {
  loop_.SetWakeHook(nullptr);
  if (timerSource_) g_source_remove(timerSource_);
  // A wake-up queued just before the hook was removed still points at this host:
  // let it run now, while the host exists.
  while (wakeQueued_.load() && g_main_context_iteration(nullptr, FALSE)) {
  }
  if (window_) gtk_widget_destroy(window_);
}

bool DesktopHost::OpenDisplay() { return gtk_init_check(nullptr, nullptr); }

void DesktopHost::Create(const std::string& title) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), view_.Width(), view_.Height());
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  area_ = gtk_drawing_area_new();
  gtk_widget_set_size_request(area_, view_.Width(), view_.Height());
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(window_), area_);
  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
  g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  view_.SetInvalidateHandler([this] {
    if (area_) gtk_widget_queue_draw(area_);
  });
  // Any thread: queue one wake-up of GTK's loop, which then handles what is waiting.
  loop_.SetWakeHook([this] {
    if (!wakeQueued_.exchange(true)) g_idle_add(OnWake, this);
  });
}

void DesktopHost::Show() {
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(area_);
}

void DesktopHost::MoveTo(int x, int y) { gtk_window_move(GTK_WINDOW(window_), x, y); }

int DesktopHost::Run() {
  running_ = true;
  Dispatch();
  if (!loop_.QuitPosted()) gtk_main();
  running_ = false;
  return loop_.ExitCode();
}

void DesktopHost::Dispatch() {
  if (loop_.RunPending() > 0 && area_) gtk_widget_queue_draw(area_);  // texts may have changed
  if (loop_.QuitPosted()) {
    if (running_ && gtk_main_level() > 0) gtk_main_quit();
    return;
  }
  ArmTimer();
}

void DesktopHost::ArmTimer() {
  int64_t due = 0;
  if (!loop_.NextTimerDueMs(due)) return;
  if (timerSource_ && due == timerDue_) return;
  if (timerSource_) g_source_remove(timerSource_);
  int64_t wait = due - loop_.GetClock().NowMs();
  timerDue_ = due;
  timerSource_ = g_timeout_add(static_cast<guint>(wait > 0 ? wait : 0), OnTimer, this);
}

gboolean DesktopHost::OnWake(gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  h->wakeQueued_.store(false);
  h->Dispatch();
  return G_SOURCE_REMOVE;
}

gboolean DesktopHost::OnTimer(gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  h->timerSource_ = 0;
  h->Dispatch();
  return G_SOURCE_REMOVE;
}

gboolean DesktopHost::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<DesktopHost*>(self)->view_.Paint(cr);
  return FALSE;  // others may draw over the page (tests watch for the first frame)
}

gboolean DesktopHost::OnButton(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  if (e->button != 1 || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return TRUE;
  int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
  if (e->type == GDK_BUTTON_PRESS) {
    gtk_widget_grab_focus(h->area_);
    if (h->view_.IsCaptionAt(x, y)) {
      gtk_window_begin_move_drag(GTK_WINDOW(h->window_), 1, static_cast<int>(e->x_root),
                                 static_cast<int>(e->y_root), e->time);
      return TRUE;
    }
    h->view_.HandleInput(InputEvent::Mouse(InputType::MouseDown, x, y));
  } else {
    h->view_.HandleInput(InputEvent::Mouse(InputType::MouseUp, x, y));
  }
  return TRUE;
}

gboolean DesktopHost::OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  static_cast<DesktopHost*>(self)->view_.HandleInput(
      InputEvent::Mouse(InputType::MouseMove, static_cast<int>(e->x), static_cast<int>(e->y)));
  return TRUE;
}

gboolean DesktopHost::OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  static_cast<DesktopHost*>(self)->view_.HandleInput(InputEvent::Mouse(InputType::MouseLeave, 0, 0));
  return TRUE;
}

gboolean DesktopHost::OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  uint32_t key = KeyNone;
  switch (e->keyval) {
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: key = KeyReturn; break;
    case GDK_KEY_space: key = KeySpace; break;
    case GDK_KEY_Tab: key = KeyTab; break;
    case GDK_KEY_Escape: key = KeyEscape; break;
    case GDK_KEY_BackSpace: key = KeyBackspace; break;
    case GDK_KEY_Delete: key = KeyDelete; break;
    case GDK_KEY_Left: key = KeyLeft; break;
    case GDK_KEY_Right: key = KeyRight; break;
    case GDK_KEY_Up: key = KeyUp; break;
    case GDK_KEY_Down: key = KeyDown; break;
    case GDK_KEY_Home: key = KeyHome; break;
    case GDK_KEY_End: key = KeyEnd; break;
    default: break;
  }
  bool handled = key != KeyNone && h->view_.HandleInput(InputEvent::KeyPress(key));
  if (!handled && !(e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
    gunichar ch = gdk_keyval_to_unicode(e->keyval);
    if (ch >= 0x20 && ch != 0x7F) {
      char utf8[8] = {0};
      g_unichar_to_utf8(ch, utf8);
      handled = h->view_.HandleInput(InputEvent::Typed(utf8));
    }
  }
  return handled ? TRUE : FALSE;
}

gboolean DesktopHost::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // A close asked by the window manager ends the loop; the window goes with the host.
  static_cast<DesktopHost*>(self)->loop_.PostQuit(0);
  return TRUE;
}

bool WantDesktopHost(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--headless") == 0) return false;
  return DesktopHost::OpenDisplay();
}

}  // namespace uikit
