// The host with a display: an undecorated GTK 3 window showing a page, its controls
// offered to assistive technology (PageAccessible.h). Mouse, wheel and keys (through
// GTK's input methods) go to the page's input path; pressing in the
// caption area (away from buttons and links) drags the window, pressing on the page's
// "sizebox" border resizes it. The window redraws only the areas the view reports as
// changed. GTK's scale factor gives HiDPI screens crisp text: the page keeps its pixel
// sizes, GTK scales them.
//
// The kit's message loop runs inside GTK's main loop: posts from worker threads and
// timers wake it through GLib sources, nothing is polled. Every host on a loop shares
// one such bridge, so a modal window (RunModal, the system dialogs below) runs a loop of
// its own in which messages, timers and the other windows' drawing go on.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "uikit/MessageLoop.h"
#include "uikit_gtk/GtkHandles.h"
#include "uikit/PageView.h"

namespace uikit {

class GtkPump;
class PageAccessible;

class DesktopHost {
 public:
  // The page must outlive the host, or be gone only once a quit is posted (the main
  // window's owner may let it go as the loop ends: the host then draws and hears nothing).
  DesktopHost(Page& page, const package::SkinPackage* package, MessageLoop& loop);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  // Opens the display (GTK's initialisation); false when there is none.
  static bool OpenDisplay();

  PageView& View() { return view_; }
  GtkWidget* Window() const { return window_.get(); }

  // Makes the window (hidden) at the page's size.
  void Create(const std::string& title);
  void Show();
  void Hide();
  void MoveTo(int x, int y);
  // Places the window in the middle of its monitor's work area (the primary monitor's
  // before the window shows), or in the middle of `owner`'s window.
  void CenterOnScreen();
  void CenterOver(const DesktopHost& owner);
  // Minimises the window; Present brings it back and to the front.
  void Minimize();
  void Present();
  // Sets the window's and the page's size, in page pixels.
  void Resize(int width, int height);
  // The window's icon from an image of the package (PNG or BMP); false when missing.
  bool SetIcon(const std::string& entry);
  // Device pixels per page pixel on the window's screen.
  int Scale() const;

  // Runs GTK's main loop, handling the kit's messages and timers, until a quit
  // message is posted; returns its exit code.
  int Run();
  // Shows the window modal over `owner` (which takes no input meanwhile; may be null)
  // and runs a loop of its own until `done` holds or a quit message arrives (which
  // stays pending for the outer loop). The window is hidden and the owner enabled
  // again afterwards. True when `done` ended it.
  bool RunModal(DesktopHost* owner, const std::function<bool()>& done);

  // Redraws what changed on the page (after input, messages, or an animation frame),
  // and tells assistive technology what changed.
  void Refresh();

  // For assistive technology the window is a dialog with this name and description.
  void SetAccessibleDialog(const std::string& name, const std::string& description);

 private:
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer self);
  static gboolean OnFocus(GtkWidget*, GdkEventFocus* e, gpointer self);
  static void OnCommit(GtkIMContext*, const gchar* text, gpointer self);
  static void OnRealize(GtkWidget*, gpointer self);
  static void OnSizeAllocate(GtkWidget*, GdkRectangle* a, gpointer self);
  static gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tip, gpointer self);
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnTick(GtkWidget*, GdkFrameClock*, gpointer self);
  static gboolean OnRefreshIdle(gpointer self);
  // The page may be gone once a quit is posted (the window object's owner lets it go).
  bool Closed() const;
  void Input(const InputEvent& e);
  // Where a press at the point resizes the window; false inside the border.
  bool EdgeAt(int x, int y, GdkWindowEdge& edge);
  void RefreshNow(bool startTicks);

  PageView view_;
  std::unique_ptr<PageAccessible> access_;
  MessageLoop& loop_;
  std::shared_ptr<GtkPump> pump_;
  OwnedToplevel window_;
  GtkWidget* area_ = nullptr;
  OwnedObject<GtkIMContext> im_;
  guint tick_ = 0;
  guint refreshIdle_ = 0;
  const char* cursor_ = nullptr;
};

// Answers of SystemMessageBox, and its kinds: the button set plus one icon.
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };
enum : unsigned {
  MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNO = 0x4,
  MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
};

// The system's message box (GTK's message dialog), modal over `owner` (may be null)
// with the loop running meanwhile. IDCANCEL when closed otherwise or ended by a quit.
int SystemMessageBox(MessageLoop& loop, DesktopHost* owner, const std::string& text, const std::string& caption,
                     unsigned type);

// The system's folder dialog (GTK's folder chooser: local folders only, a path can be
// typed), modal over `owner`; starts in `folder` when that exists. True with the chosen
// folder in `folder`; false when cancelled.
bool ChooseFolder(MessageLoop& loop, DesktopHost* owner, const std::string& title, std::string& folder);

// The primary monitor of the open display (the first when none is primary): its size in
// device pixels and its width in GTK's logical pixels (their ratio is the scale). False
// without a display.
bool ScreenPixels(int& pixelWidth, int& pixelHeight, int& monitorWidth);

// Which host the program uses: the desktop one when a display can be opened and
// "--headless" is not among the arguments.
bool WantDesktopHost(int argc, char** argv);
// The same for a command line of blank-separated words.
bool WantDesktopHost(const std::string& commandLine);

}  // namespace uikit
