// Driving real windows on a private X server: the process's display (Xvfb, GTK opened on
// it), xdotool runs started while GTK's loop runs, and the built program started on the
// display in folders of its own.
#pragma once
#include <gtk/gtk.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "ProgramMachine.h"

#include "XvfbServer.h"
#include "uikit/MessageLoop.h"

namespace uikit {
class DesktopHost;
}

namespace testutil {

// GTK opens its display once per process, so the X server lives as long as the process
// (stopped at exit). Null when it cannot start or GTK cannot open it.
XvfbServer* ProcessDisplay();

// A run of xdotool against a shown window: started once the window is on the screen,
// with arguments made from the window's place on the screen; when xdotool is done and
// every event it caused has been handled, `finish` runs (by default a quit with
// `verdict`). A failing xdotool quits with 100, one that cannot start with 101.
struct XdotoolRun {
  uikit::MessageLoop* loop = nullptr;
  GtkWidget* window = nullptr;
  std::function<std::vector<std::string>(int x, int y)> args;
  std::function<int()> verdict;
  std::function<void()> finish;
  int originX = 0, originY = 0;
  bool started = false;
  int xdotoolStatus = -1;
};

// Starts the run once the host's window has drawn (the caller shows it and runs the loop).
void WatchFirstDraw(uikit::DesktopHost& host, uikit::MessageLoop& loop, XdotoolRun& run);
// Starts the run against a window that is already on the screen.
void StartXdotoolOn(GtkWidget* window, uikit::MessageLoop& loop, XdotoolRun& run);
// Moves the host's window to 100,120, shows it and runs the loop with the run started
// after the first frame; the loop's exit code.
int RunXdotool(uikit::DesktopHost& host, uikit::MessageLoop& loop, XdotoolRun& run);

// A mapped top-level GTK window that `which` accepts, or null.
GtkWidget* MappedWindow(const std::function<bool(GtkWidget*)>& which);
// The same for a window with the title.
GtkWidget* MappedWindowTitled(const std::string& title);


// The built program on the X server: a copy whose services point at a closed local port
// unless `pack` (more vxpack arguments) names others, run in folders of its own (and, as
// root, with a private /var/lib).
class ProgramRun {
 public:
  explicit ProgramRun(const std::vector<std::string>& pack = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  bool Ok() const { return ok_; }
  const std::string& Root() const { return machine_.Root(); }

  // `env` ("NAME=value") is set over the program's environment.
  bool Start(const std::string& display, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {});
  // Asks the program to close the orderly way; its exit code.
  int Close();
  // Waits for the program to end by itself; its exit code (128 + the signal that ended
  // it), -1 when it did not end.
  int Wait();
  // True once the window has started (its log says it asks for the configuration).
  bool Started() const;
  // The program's diagnostic log.
  std::string Log() const;

 private:
  ProgramMachine machine_;
  std::string program_;
  bool ok_ = false;
  pid_t pid_ = -1;
};

}  // namespace testutil
