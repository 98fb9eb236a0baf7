// The program's windows on the desktop: the main window's page in a GTK window that
// follows the window's own state (hidden, minimised, its height, a request to come to
// the front), its message boxes each in a window of their own, modal over it and
// centred on it, Browse through the GTK folder chooser, and the starting window in a
// window of its own. Only the desktop start-up makes one; headless, the windows keep
// running on the kit's loop alone.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "uikit/MessageLoop.h"
#include "uikit_gtk/DesktopHost.h"

namespace common {

class InstallUIMainWnd;
class MessageBoxWnd;
class CAlientWnd;

class DesktopWindows {
 public:
  // Shows the window centred on the screen. The display must be open
  // (uikit::WantDesktopHost). The window may delete itself once a quit is posted.
  DesktopWindows(InstallUIMainWnd& window, uikit::MessageLoop& loop, const std::string& title);
  ~DesktopWindows();
  DesktopWindows(const DesktopWindows&) = delete;
  DesktopWindows& operator=(const DesktopWindows&) = delete;

  uikit::DesktopHost& Main() { return main_; }
  // A message box before any main window exists: centred on the screen, run on `loop`
  // until it is answered.
  static void ShowLoneBox(MessageBoxWnd& box, uikit::MessageLoop& loop);
  // Runs the loop until a quit; its exit code.
  int Run() { return main_.Run(); }

 private:
  struct Applied;
  // Brings the desktop window in line with the main window's state.
  void Follow();
  void ShowBox(MessageBoxWnd& box);
  void ShowStarting(CAlientWnd& starting, const std::function<bool()>& closed);
  bool ChooseFolder(std::string& folder);

  InstallUIMainWnd& window_;
  uikit::MessageLoop& loop_;
  std::string title_;
  uikit::DesktopHost main_;
  std::unique_ptr<Applied> applied_;
  // Cleared when this goes: the window may outlive it (a worker still holds it).
  std::shared_ptr<DesktopWindows*> self_;
};

}  // namespace common
