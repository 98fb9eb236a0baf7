/*
 * Connects the kit's page views and message loop to GTK. One GtkPump per MessageLoop is shared
 * through a registry of weak pointers. It wakes GTK's main loop from any thread, runs kit messages
 * one at a time and refreshes every registered host after each one. It also arms a GLib timeout
 * for the loop's next timer, and nests GLib main loops for modal runs, quitting them when their
 * condition holds or a quit is posted. DesktopHost owns an undecorated window holding a drawing
 * area; GTK events become InputEvents for the view, each followed by a refresh and a pump check.
 * The free functions run message boxes and folder choosers as modal dialogs on the same pump and
 * decide whether a desktop host can be used.
 */
#include "uikit_gtk/DesktopHost.h"

#include "uikit_gtk/PageAccessible.h"

#include <gdk/gdkkeysyms.h>
#include <strings.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace uikit {

// The bridge between one kit loop and GTK's main loop, shared by the hosts on it.
class GtkPump {
 public:
  explicit GtkPump(MessageLoop& loop) : loop_(loop) {
    // Any thread: queue one wake-up of GTK's loop, which then handles what is waiting.
    loop_.SetWakeHook([this] {
      // The exchange lets only the first wake-up after a dispatch add an idle source. Later wakes
      // are absorbed until OnWake clears the flag.
      if (!wakeQueued_.exchange(true)) g_idle_add(OnWake, this);
    });
  }
  // The hook goes first so no thread can queue a new wake-up, then the pending timer source is
  // removed.
  ~GtkPump() {
    loop_.SetWakeHook(nullptr);
    if (timerSource_) g_source_remove(timerSource_);
    // A wake-up queued just before the hook was removed still points here: let it run
    // now, while the pump exists.
    while (wakeQueued_.load() && g_main_context_iteration(nullptr, FALSE)) {
    }
    Registry().erase(&loop_);
  }

  // Gives back the live pump for this loop while any holder keeps it alive, otherwise creates one.
  // operator[] inserts an empty weak slot on first use.
  static std::shared_ptr<GtkPump> For(MessageLoop& loop) {
    std::weak_ptr<GtkPump>& slot = Registry()[&loop];
    std::shared_ptr<GtkPump> pump = slot.lock();
    if (!pump) {
      pump = std::make_shared<GtkPump>(loop);
      slot = pump;
    }
    return pump;
  }

  void Add(DesktopHost* host) { hosts_.push_back(host); }
  // Only the first matching entry is erased; each host adds itself once in its constructor.
  void Remove(DesktopHost* host) {
    for (auto it = hosts_.begin(); it != hosts_.end(); ++it)
      if (*it == host) {
        hosts_.erase(it);
        break;
      }
  }

  // Runs a GLib loop until `done` holds (null: never) or a quit is posted.
  bool RunUntil(const std::function<bool()>* done) {
    // Messages already waiting are handled first. If that already met the condition or posted a
    // quit, no nested loop is started. The result is false only when a quit was posted.
    Dispatch();
    if (loop_.QuitPosted() || (done && (*done)())) return !loop_.QuitPosted();
    const OwnedMainLoop level(g_main_loop_new(nullptr, FALSE));
    // levels_ is a stack of running modal loops with the innermost last. Check tests only that
    // one's condition.
    levels_.push_back(Level{level.get(), done});
    // Blocks until Check quits this level, through its own condition or a posted quit.
    g_main_loop_run(level.get());
    levels_.pop_back();
    ArmTimer();  // the outer level may wait for a timer the inner one armed
    return !loop_.QuitPosted();
  }

  // After input or messages: ends the innermost modal loop whose condition holds, or
  // every loop on a quit.
  void Check() {
    if (loop_.QuitPosted()) {
      // A quit stops every nested level, so each RunUntil on the stack returns in turn.
      for (Level& l : levels_) g_main_loop_quit(l.loop);
      return;
    }
    // An outer level whose condition already holds ends only at a later Check, after the inner
    // level has returned.
    if (!levels_.empty() && levels_.back().done && (*levels_.back().done)()) g_main_loop_quit(levels_.back().loop);
  }

  // A message at a time, each followed by a refresh (texts may have changed): a screen
  // reader is told of every state the window passes through, not only of the last one of
  // a burst (the bar at 90 and then the end page).
  void Dispatch() {
    // RunOne runs while it reports a message. Hosts are refreshed from a copy of the list, so a
    // host added or removed during a refresh does not disturb the iteration.
    while (loop_.RunOne()) {
      Check();
      if (loop_.QuitPosted()) return;
      for (DesktopHost* h : std::vector<DesktopHost*>(hosts_)) h->Refresh();
    }
    // The final check covers the case of no messages at all. The timer is re-armed only when no
    // quit is pending.
    Check();
    if (loop_.QuitPosted()) return;
    ArmTimer();
  }

 private:
  struct Level {
    GMainLoop* loop;
    const std::function<bool()>* done;
  };
  static std::map<MessageLoop*, std::weak_ptr<GtkPump>>& Registry() {
    static std::map<MessageLoop*, std::weak_ptr<GtkPump>> pumps;
    return pumps;
  }
  // Keeps the current timeout when the due time is unchanged, otherwise replaces it. Example: due
  // 1500, now 1480 gives a 20 ms timeout; a time already past gives 0, so it fires on the next
  // iteration.
  void ArmTimer() {
    int64_t due = 0;
    if (!loop_.NextTimerDueMs(due)) return;
    if (timerSource_ && due == timerDue_) return;
    if (timerSource_) g_source_remove(timerSource_);
    int64_t wait = due - loop_.GetClock().NowMs();
    timerDue_ = due;
    timerSource_ = g_timeout_add(static_cast<guint>(wait > 0 ? wait : 0), OnTimer, this);
  }
  // The flag is cleared before dispatching, so a wake-up posted during the dispatch queues a fresh
  // idle instead of being lost.
  static gboolean OnWake(gpointer self) {
    auto* p = static_cast<GtkPump*>(self);
    p->wakeQueued_.store(false);
    p->Dispatch();
    return G_SOURCE_REMOVE;
  }
  static gboolean OnTimer(gpointer self) {
    auto* p = static_cast<GtkPump*>(self);
    // Zeroed because returning G_SOURCE_REMOVE ends this source. Otherwise ArmTimer could see the
    // same due time and skip arming.
    p->timerSource_ = 0;
    p->Dispatch();
    return G_SOURCE_REMOVE;
  }

  MessageLoop& loop_;
  // Raw pointers; each host removes itself in its destructor.
  std::vector<DesktopHost*> hosts_;
  std::vector<Level> levels_;
  // Atomic because the wake hook may run on any thread.
  std::atomic<bool> wakeQueued_{false};
  guint timerSource_ = 0;
  // Due time of timerSource_, used by ArmTimer to avoid replacing an identical timeout.
  int64_t timerDue_ = 0;
};

namespace {

// A modal GTK dialog run on the pump: the owner takes no input until it answers.
int RunDialog(MessageLoop& loop, DesktopHost* owner, GtkWidget* dialog) {
  // Holding the shared pointer keeps the pump alive for the whole dialog, even if the owner host
  // goes away.
  std::shared_ptr<GtkPump> pump = GtkPump::For(loop);
  if (owner && owner->Window()) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner->Window()));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  int response = GTK_RESPONSE_NONE;
  bool answered = false;
  // Lives on this stack frame; the response handler that points at it is disconnected before the
  // function returns.
  struct Answer {
    int* response;
    bool* answered;
    GtkPump* pump;
  } answer{&response, &answered, pump.get()};
  // Records the answer and calls Check at once, so the nested loop ends on the answer rather than
  // on the next message.
  gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint r, gpointer p) {
                                      auto* a = static_cast<Answer*>(p);
                                      *a->response = r;
                                      *a->answered = true;
                                      a->pump->Check();
                                    }),
                                    &answer);
  if (owner && owner->Window()) gtk_widget_set_sensitive(owner->Window(), FALSE);
  gtk_widget_show_all(dialog);
  std::function<bool()> done = [&answered] { return answered; };
  // Returns once the dialog answers or a quit is posted. After a quit without an answer, response
  // stays GTK_RESPONSE_NONE.
  pump->RunUntil(&done);
  if (owner && owner->Window()) gtk_widget_set_sensitive(owner->Window(), TRUE);
  g_signal_handler_disconnect(dialog, handler);
  return response;
}

}  // namespace

int SystemMessageBox(MessageLoop& loop, DesktopHost* owner, const std::string& text, const std::string& caption,
                     unsigned type) {
  GtkMessageType icon = GTK_MESSAGE_OTHER;
  // The low four bits select the buttons and the next four the icon. An unknown icon value leaves
  // GTK_MESSAGE_OTHER.
  switch (type & 0xF0) {
    case MB_ICONERROR: icon = GTK_MESSAGE_ERROR; break;
    case MB_ICONQUESTION: icon = GTK_MESSAGE_QUESTION; break;
    case MB_ICONWARNING: icon = GTK_MESSAGE_WARNING; break;
    case MB_ICONINFORMATION: icon = GTK_MESSAGE_INFO; break;
    default: break;
  }
  const unsigned buttons = type & 0xF;
  // The text goes in as it is, never as markup.
  const OwnedToplevel owned(gtk_message_dialog_new(owner ? GTK_WINDOW(owner->Window()) : nullptr, GTK_DIALOG_MODAL,
                                                  icon, GTK_BUTTONS_NONE, "%s", text.c_str()));
  GtkWidget* dialog = owned.get();
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  if (buttons == MB_YESNO) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Yes", IDYES, "_No", IDNO, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDYES);
  } else {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_OK", IDOK, nullptr);
    if (buttons == MB_OKCANCEL) gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", IDCANCEL, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), IDOK);
  }
  const int response = RunDialog(loop, owner, dialog);
  // Any response other than the four button ids, including GTK_RESPONSE_NONE after a quit, falls
  // through to the default for the button set.
  if (response == IDOK || response == IDYES || response == IDNO || response == IDCANCEL) return response;
  return buttons == MB_YESNO ? IDNO : buttons == MB_OK ? IDOK : IDCANCEL;  // closed by its title bar or Escape
}

// folder is both the start folder and the result. It is used only if it names an existing
// directory, and it is overwritten only when the dialog is accepted with a path.
bool ChooseFolder(MessageLoop& loop, DesktopHost* owner, const std::string& title, std::string& folder) {
  const OwnedToplevel owned(gtk_file_chooser_dialog_new(title.c_str(), owner ? GTK_WINDOW(owner->Window()) : nullptr,
                                                       GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                       GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr));
  GtkWidget* dialog = owned.get();
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (!folder.empty() && g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR))
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  bool chosen = false;
  if (RunDialog(loop, owner, dialog) == GTK_RESPONSE_ACCEPT) {
    // Nothing selected in the list: the folder being shown is the choice.
    OwnedGText path(gtk_file_chooser_get_filename(chooser));
    if (!path) path.reset(gtk_file_chooser_get_current_folder(chooser));
    if (path) {
      folder = path.get();
      chosen = true;
    }
  }
  return chosen;
}

DesktopHost::DesktopHost(Page& page, const package::SkinPackage* package, MessageLoop& loop)
    : view_(page, package), loop_(loop), pump_(GtkPump::For(loop)) {
  view_.SetClock(&loop.GetClock());
  pump_->Add(this);
}

DesktopHost::~DesktopHost() {
  // Order matters: unregistering first stops pump refreshes, and dropping the invalidate handler
  // stops new idle refreshes before the pending sources are removed.
  pump_->Remove(this);
  view_.SetInvalidateHandler(nullptr);
  access_.reset();
  if (refreshIdle_) g_source_remove(refreshIdle_);
  if (tick_ && area_) gtk_widget_remove_tick_callback(area_, tick_);
  if (window_) {
    // No callback of the window reaches a host that is going.
    g_signal_handlers_disconnect_by_data(area_, this);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (im_) gtk_im_context_set_client_window(im_.get(), nullptr);
    window_.reset();  // before the input method context, as it was its client
  }
}

// gtk_init_check returns false instead of aborting when no display can be opened.
bool DesktopHost::OpenDisplay() { return gtk_init_check(nullptr, nullptr); }

void DesktopHost::Create(const std::string& title) {
  window_.reset(NewPageWindow());
  gtk_window_set_title(GTK_WINDOW(window_.get()), title.c_str());
  // Undecorated: the page draws its own caption, and OnButton turns a press there into a window
  // move.
  gtk_window_set_decorated(GTK_WINDOW(window_.get()), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_.get()), view_.Width(), view_.Height());
  Page& page = view_.GetPage();
  // A non-empty "sizebox" makes the window resizable and also gives the border widths EdgeAt uses.
  const bool resizable = !page.GetWindowAttribute("sizebox").empty();
  gtk_window_set_resizable(GTK_WINDOW(window_.get()), resizable ? TRUE : FALSE);
  area_ = gtk_drawing_area_new();
  // The smallest size: the page's "mininfo", else the page's size when it cannot be resized.
  std::vector<int> min = ParseIntList(page.GetWindowAttribute("mininfo"), 2);
  if (!resizable) min = {view_.Width(), view_.Height()};
  // std::max keeps the size request at least 1 by 1 whatever the list holds.
  gtk_widget_set_size_request(area_, std::max(1, min[0]), std::max(1, min[1]));
  gtk_widget_set_can_focus(area_, TRUE);
  gtk_widget_set_has_tooltip(area_, TRUE);
  // Without these masks the drawing area would not receive the events connected below.
  gtk_widget_add_events(area_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                   GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                   GDK_SCROLL_MASK | GDK_FOCUS_CHANGE_MASK);
  gtk_container_add(GTK_CONTAINER(window_.get()), area_);
  g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButton), this);
  g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
  g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
  g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(area_, "key-release-event", G_CALLBACK(OnKey), this);
  g_signal_connect(area_, "focus-in-event", G_CALLBACK(OnFocus), this);
  g_signal_connect(area_, "focus-out-event", G_CALLBACK(OnFocus), this);
  g_signal_connect(area_, "realize", G_CALLBACK(OnRealize), this);
  g_signal_connect(area_, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
  g_signal_connect(area_, "query-tooltip", G_CALLBACK(OnQueryTooltip), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(OnDelete), this);
  // Accessibility actions take the same route as input: the change runs, then a refresh and a pump
  // check. Nothing runs once the host is closed.
  access_.reset(new PageAccessible(view_, window_.get(), area_, [this](const std::function<void()>& change) {
    if (Closed()) return;
    change();
    Refresh();
    pump_->Check();  // a click may have ended a modal loop
  }));

  // Typed text comes through the input method (compose keys, other scripts).
  im_.reset(gtk_im_multicontext_new());
  g_signal_connect(im_.get(), "commit", G_CALLBACK(OnCommit), this);

  view_.SetInvalidateHandler([this] {
    // Many invalidations between loop iterations are merged into one idle refresh.
    if (!refreshIdle_) refreshIdle_ = g_idle_add(OnRefreshIdle, this);
  });
  view_.SetClipboard(
      [](const std::string& text) {
        // The explicit length passes the whole string rather than stopping at an embedded zero
        // byte.
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
      },
      [] {
        std::string text;
        // gtk_clipboard_wait_for_text spins the main loop until the text arrives. A clipboard
        // without text gives an empty string.
        if (const OwnedGText t{gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))}) text = t.get();
        return text;
      });
}

void DesktopHost::Show() {
  gtk_widget_show_all(window_.get());
  gtk_widget_grab_focus(area_);
  // A window that comes up takes the keyboard (a window manager may decide otherwise).
  gtk_window_present(GTK_WINDOW(window_.get()));
}

void DesktopHost::Hide() { gtk_widget_hide(window_.get()); }

void DesktopHost::MoveTo(int x, int y) { gtk_window_move(GTK_WINDOW(window_.get()), x, y); }

// Uses the monitor holding the window, else the primary one, else the first. Example: work area at
// x 0, 1920 wide, with an 800-wide page gives x 560.
void DesktopHost::CenterOnScreen() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GdkWindow* own = window_ ? gtk_widget_get_window(window_.get()) : nullptr;
  GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(display, own) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  MoveTo(area.x + (area.width - view_.Width()) / 2, area.y + (area.height - view_.Height()) / 2);
}

// Centres on the owner's position using both pages' sizes. An owner without a window falls back to
// the screen centre.
void DesktopHost::CenterOver(const DesktopHost& owner) {
  if (!owner.window_) return CenterOnScreen();
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(owner.window_.get()), &x, &y);
  MoveTo(x + (owner.view_.Width() - view_.Width()) / 2, y + (owner.view_.Height() - view_.Height()) / 2);
}

void DesktopHost::Minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_.get()));
}

void DesktopHost::Present() {
  if (!window_) return;
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
  gtk_window_present(GTK_WINDOW(window_.get()));
}

// The view takes the size at once. GTK's later size-allocate sets it again from the size actually
// given.
void DesktopHost::Resize(int width, int height) {
  view_.SetSize(width, height);
  if (window_) gtk_window_resize(GTK_WINDOW(window_.get()), width, height);
}

// The icon comes from the page's image entry, copied into a pixbuf of the same size. It fails
// without an image or a window.
bool DesktopHost::SetIcon(const std::string& entry) {
  cairo_surface_t* img = view_.Images().Get(entry);
  if (!img || !window_) return false;
  const OwnedObject<GdkPixbuf> icon(
      gdk_pixbuf_get_from_surface(img, 0, 0, cairo_image_surface_get_width(img), cairo_image_surface_get_height(img)));
  if (!icon) return false;
  gtk_window_set_icon(GTK_WINDOW(window_.get()), icon.get());
  return true;
}

int DesktopHost::Scale() const { return window_ ? gtk_widget_get_scale_factor(window_.get()) : 1; }

// Runs without a condition, so only a posted quit ends it. The result is the exit code given with
// that quit.
int DesktopHost::Run() {
  pump_->RunUntil(nullptr);
  return loop_.ExitCode();
}

// True when done ended the run, false when a quit did. The owner is disabled only for the duration
// and this window is hidden afterwards.
bool DesktopHost::RunModal(DesktopHost* owner, const std::function<bool()>& done) {
  if (owner && owner->window_) gtk_window_set_transient_for(GTK_WINDOW(window_.get()), GTK_WINDOW(owner->window_.get()));
  gtk_window_set_modal(GTK_WINDOW(window_.get()), TRUE);
  if (owner && owner->window_) gtk_widget_set_sensitive(owner->window_.get(), FALSE);
  Show();
  bool ended = pump_->RunUntil(&done);
  if (owner && owner->window_) gtk_widget_set_sensitive(owner->window_.get(), TRUE);
  gtk_window_set_modal(GTK_WINDOW(window_.get()), FALSE);
  Hide();
  return ended;
}

// Closing is tied to the loop: once a quit is posted, every host on that loop reports closed.
bool DesktopHost::Closed() const { return loop_.QuitPosted(); }

void DesktopHost::Refresh() { RefreshNow(true); }

void DesktopHost::SetAccessibleDialog(const std::string& name, const std::string& description) {
  if (access_) access_->SetDialog(name, description);
}

// Queues only the damaged rectangles for redraw, then brings accessibility up to date. OnTick
// passes false because it is itself the running tick.
void DesktopHost::RefreshNow(bool startTicks) {
  if (!area_ || Closed()) return;
  for (const Rect& r : view_.TakeDamage()) gtk_widget_queue_draw_area(area_, r.left, r.top, r.Width(), r.Height());
  if (access_) access_->Sync();
  // A moving page draws a frame per screen refresh until it rests.
  if (startTicks && !tick_ && view_.Animating()) tick_ = gtk_widget_add_tick_callback(area_, OnTick, this, nullptr);
}

gboolean DesktopHost::OnTick(GtkWidget*, GdkFrameClock*, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  h->RefreshNow(false);
  // The tick keeps running while the page animates and the host is open. Otherwise tick_ is zeroed
  // so a later refresh can start a new one.
  if (!h->Closed() && h->view_.Animating()) return G_SOURCE_CONTINUE;
  h->tick_ = 0;
  return G_SOURCE_REMOVE;
}

gboolean DesktopHost::OnRefreshIdle(gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  // Zeroed first, so an invalidation during this refresh queues a new idle rather than being
  // dropped.
  h->refreshIdle_ = 0;
  h->Refresh();
  return G_SOURCE_REMOVE;
}

void DesktopHost::Input(const InputEvent& e) {
  if (Closed()) return;
  view_.HandleInput(e);
  Refresh();
  pump_->Check();  // a click may have ended a modal loop
}

gboolean DesktopHost::OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  // Returning FALSE lets other handlers draw after the page.
  if (!h->Closed()) h->view_.Paint(cr);  // GTK has clipped to the areas queued
  return FALSE;  // others may draw over the page (tests watch for the first frame)
}

// sizebox gives border widths as left, top, right, bottom. Example: width 400 and right border 4
// makes x 396 and above the right edge, and corners win over single edges. A maximized or
// fixed-size window has no edges.
bool DesktopHost::EdgeAt(int x, int y, GdkWindowEdge& edge) {
  if (!gtk_window_get_resizable(GTK_WINDOW(window_.get())) || gtk_window_is_maximized(GTK_WINDOW(window_.get()))) return false;
  std::vector<int> box = ParseIntList(view_.GetPage().GetWindowAttribute("sizebox"), 4);
  const int w = gtk_widget_get_allocated_width(area_), hgt = gtk_widget_get_allocated_height(area_);
  const bool left = x < box[0], top = y < box[1], right = x >= w - box[2], bottom = y >= hgt - box[3];
  if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left) edge = GDK_WINDOW_EDGE_WEST;
  else if (right) edge = GDK_WINDOW_EDGE_EAST;
  else return false;
  return true;
}

gboolean DesktopHost::OnButton(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  // Only the left button counts. Double and triple press events are dropped because GTK also
  // delivers each click as a single press.
  if (h->Closed() || e->button != 1 || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return TRUE;
  int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
  if (e->type == GDK_BUTTON_PRESS) {
    gtk_widget_grab_focus(h->area_);
    GdkWindowEdge edge;
    // The resize border is checked before the caption, so a press on a caption that reaches the
    // border resizes.
    if (h->EdgeAt(x, y, edge)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(h->window_.get()), edge, 1, static_cast<int>(e->x_root),
                                   static_cast<int>(e->y_root), e->time);
      return TRUE;
    }
    if (h->view_.IsCaptionAt(x, y)) {
      gtk_window_begin_move_drag(GTK_WINDOW(h->window_.get()), 1, static_cast<int>(e->x_root),
                                 static_cast<int>(e->y_root), e->time);
      return TRUE;
    }
    h->Input(InputEvent::Mouse(InputType::MouseDown, x, y));
  } else {
    h->Input(InputEvent::Mouse(InputType::MouseUp, x, y));
  }
  return TRUE;
}

gboolean DesktopHost::OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  if (h->Closed()) return TRUE;
  int x = static_cast<int>(e->x), y = static_cast<int>(e->y);
  // The pointer shows where the border resizes.
  static const char* const kCursors[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                         "e-resize",  "sw-resize", "s-resize", "se-resize"};
  GdkWindowEdge edge;
  // The table follows GdkWindowEdge's order, north-west to south-east, so an edge indexes its
  // cursor name directly.
  const char* cursorName = h->EdgeAt(x, y, edge) ? kCursors[edge] : nullptr;
  // The names come from the static table, so comparing pointers is enough. The cursor changes only
  // when the edge does.
  if (cursorName != h->cursor_) {
    h->cursor_ = cursorName;
    GdkWindow* win = gtk_widget_get_window(h->area_);
    // A null cursor sets the window back to its default pointer.
    const OwnedObject<GdkCursor> cursor(cursorName ? gdk_cursor_new_from_name(gdk_window_get_display(win), cursorName)
                                                   : nullptr);
    gdk_window_set_cursor(win, cursor.get());
  }
  // Motion still reaches the page over the resize border.
  h->Input(InputEvent::Mouse(InputType::MouseMove, x, y));
  return TRUE;
}

gboolean DesktopHost::OnLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  static_cast<DesktopHost*>(self)->Input(InputEvent::Mouse(InputType::MouseLeave, 0, 0));
  return TRUE;
}

gboolean DesktopHost::OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self) {
  int notches = 0;
  if (e->direction == GDK_SCROLL_UP) notches = -1;
  if (e->direction == GDK_SCROLL_DOWN) notches = 1;
  // Smooth deltas are rounded to whole notches: 0.4 gives 0 and is dropped, 1.6 gives 2.
  if (e->direction == GDK_SCROLL_SMOOTH) notches = static_cast<int>(std::lround(e->delta_y));
  if (notches != 0)
    static_cast<DesktopHost*>(self)->Input(InputEvent::Wheel(static_cast<int>(e->x), static_cast<int>(e->y), notches));
  return TRUE;
}

gboolean DesktopHost::OnKey(GtkWidget*, GdkEventKey* e, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  if (h->Closed()) return FALSE;
  // Releases go only to the input method, which needs them for compose sequences.
  if (e->type == GDK_KEY_RELEASE) return gtk_im_context_filter_keypress(h->im_.get(), e);
  uint32_t key = KeyNone;
  switch (e->keyval) {
    case GDK_KEY_Return: case GDK_KEY_KP_Enter: key = KeyReturn; break;
    case GDK_KEY_space: key = KeySpace; break;
    case GDK_KEY_Tab: case GDK_KEY_ISO_Left_Tab: case GDK_KEY_KP_Tab: key = KeyTab; break;
    case GDK_KEY_Escape: key = KeyEscape; break;
    case GDK_KEY_BackSpace: key = KeyBackspace; break;
    case GDK_KEY_Delete: case GDK_KEY_KP_Delete: key = KeyDelete; break;
    case GDK_KEY_Left: case GDK_KEY_KP_Left: key = KeyLeft; break;
    case GDK_KEY_Right: case GDK_KEY_KP_Right: key = KeyRight; break;
    case GDK_KEY_Up: case GDK_KEY_KP_Up: key = KeyUp; break;
    case GDK_KEY_Down: case GDK_KEY_KP_Down: key = KeyDown; break;
    case GDK_KEY_Home: case GDK_KEY_KP_Home: key = KeyHome; break;
    case GDK_KEY_End: case GDK_KEY_KP_End: key = KeyEnd; break;
    default: break;
  }
  // Ctrl with a letter overrides any key mapped above, in either case thanks to the lower-casing.
  if (e->state & GDK_CONTROL_MASK) {
    switch (gdk_keyval_to_lower(e->keyval)) {
      case GDK_KEY_a: key = KeySelectAll; break;
      case GDK_KEY_c: key = KeyCopy; break;
      case GDK_KEY_x: key = KeyCut; break;
      case GDK_KEY_v: key = KeyPaste; break;
      default: break;
    }
  }
  // In an edit box a blank is text.
  Control* focus = h->view_.FocusedControl();
  // With the key cleared, the space reaches the input method and comes back as typed text.
  if (key == KeySpace && focus && strcasecmp(focus->GetClass().c_str(), "Edit") == 0) key = KeyNone;
  if (key != KeyNone) {
    // Shift is the only modifier passed on with the key.
    bool handled = h->view_.HandleInput(InputEvent::KeyPress(key, (e->state & GDK_SHIFT_MASK) ? uint32_t{ModShift} : 0u));
    h->Refresh();
    h->pump_->Check();
    // Keys the page did not handle go on to the input method, so printable keys arrive through
    // OnCommit.
    if (handled) return TRUE;
  }
  return gtk_im_context_filter_keypress(h->im_.get(), e);
}

void DesktopHost::OnCommit(GtkIMContext*, const gchar* text, gpointer self) {
  static_cast<DesktopHost*>(self)->Input(InputEvent::Typed(text));
}

gboolean DesktopHost::OnFocus(GtkWidget*, GdkEventFocus* e, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  if (e->in)
    gtk_im_context_focus_in(h->im_.get());
  else
    gtk_im_context_focus_out(h->im_.get());
  h->Refresh();  // the focused control gains or loses the focus state
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

void DesktopHost::OnRealize(GtkWidget* w, gpointer self) {
  // The input method needs the widget's GdkWindow, which exists only once the widget is realized.
  gtk_im_context_set_client_window(static_cast<DesktopHost*>(self)->im_.get(), gtk_widget_get_window(w));
}

void DesktopHost::OnSizeAllocate(GtkWidget*, GdkRectangle* a, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  if (h->Closed()) return;
  h->view_.SetSize(a->width, a->height);
}

gboolean DesktopHost::OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tip, gpointer self) {
  auto* h = static_cast<DesktopHost*>(self);
  // Tooltips shown by keyboard request get no text; only pointer positions are asked of the page.
  if (keyboard || h->Closed()) return FALSE;
  std::string text = h->view_.TooltipAt(x, y);
  if (text.empty()) return FALSE;
  gtk_tooltip_set_text(tip, text.c_str());
  return TRUE;
}

gboolean DesktopHost::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  // A close asked by the window manager ends the loop; the window goes with the host.
  static_cast<DesktopHost*>(self)->loop_.PostQuit(0);
  // TRUE stops GTK from destroying the window itself.
  return TRUE;
}

// The geometry is in logical pixels; multiplying by the scale gives device pixels. Example: 1920
// logical at scale 2 gives 3840, while monitorWidth stays 1920.
bool ScreenPixels(int& pixelWidth, int& pixelHeight, int& monitorWidth) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  pixelWidth = area.width * scale;
  pixelHeight = area.height * scale;
  monitorWidth = area.width;
  return area.width > 0 && area.height > 0;
}

bool WantDesktopHost(int argc, char** argv) {
  // "--headless" anywhere after the program name turns the desktop host off.
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--headless") == 0) return false;
  // Without a display named GTK is not even started (it would only fail).
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // With both variables unset or empty, no attempt is made to open a display.
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return false;
  return DesktopHost::OpenDisplay();
}

bool WantDesktopHost(const std::string& commandLine) {
  // Splits on single spaces with no quoting. Runs of spaces give no empty words.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < commandLine.size()) {
    size_t end = commandLine.find(' ', i);
    if (end == std::string::npos) end = commandLine.size();
    if (end > i) words.push_back(commandLine.substr(i, end - i));
    i = end + 1;
  }
  // The empty first entry stands in the program name, which the argv overload skips. The pointers
  // point into words, which lives until the call returns.
  std::vector<char*> argv{const_cast<char*>("")};
  for (std::string& w : words) argv.push_back(&w[0]);
  return WantDesktopHost(static_cast<int>(argv.size()), argv.data());
}

}  // namespace uikit
