#include "DesktopDriver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#define VX_LIBRARY_LEAKS_LIST_ONLY
#include "LibraryLeaks.h"
#include "TestUtil.h"
#include "uikit_gtk/DesktopHost.h"

namespace testutil {

XvfbServer* ProcessDisplay() {
  static XvfbServer server;
  static const bool opened = [] {
    if (!server.Ok()) return false;
    setenv("DISPLAY", server.Display().c_str(), 1);
    return uikit::DesktopHost::OpenDisplay();
  }();
  return opened ? &server : nullptr;
}

namespace {

gboolean Judge(gpointer p) {
  auto* run = static_cast<XdotoolRun*>(p);
  // The run ends only here, once xdotool is gone, so no callback outlives the test.
  if (run->finish)
    run->finish();
  else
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
  gdk_window_get_origin(gtk_widget_get_window(run->window), &run->originX, &run->originY);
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

}  // namespace

void WatchFirstDraw(uikit::DesktopHost& host, uikit::MessageLoop& loop, XdotoolRun& run) {
  run.loop = &loop;
  run.window = host.Window();
  g_signal_connect_after(gtk_bin_get_child(GTK_BIN(host.Window())), "draw", G_CALLBACK(FirstDraw), &run);
}

void StartXdotoolOn(GtkWidget* window, uikit::MessageLoop& loop, XdotoolRun& run) {
  run.loop = &loop;
  run.window = window;
  run.started = true;
  g_idle_add(StartXdotool, &run);
}

int RunXdotool(uikit::DesktopHost& host, uikit::MessageLoop& loop, XdotoolRun& run) {
  WatchFirstDraw(host, loop, run);
  host.MoveTo(100, 120);
  host.Show();
  return host.Run();
}


GtkWidget* MappedWindow(const std::function<bool(GtkWidget*)>& which) {
  const uikit::OwnedGList all(gtk_window_list_toplevels());
  GtkWidget* found = nullptr;
  for (GList* l = all.get(); l && !found; l = l->next)
    if (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && which(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  return found;
}

GtkWidget* MappedWindowTitled(const std::string& title) {
  return MappedWindow([&title](GtkWidget* w) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(w));
    return t && title == t;
  });
}

ProgramRun::ProgramRun(const std::vector<std::string>& extra) : machine_("uikitprog") {
  // vxpack's "--setting K=V" and "--config K=V" pairs; a later setting of a key wins.
  std::map<std::string, std::string> settings;
  std::vector<std::string> configs;
  for (size_t i = 0; i + 1 < extra.size(); i += 2) {
    const std::string& value = extra[i + 1];
    if (extra[i] == "--setting") settings[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
    else if (extra[i] == "--config") configs.push_back(value);
  }
  program_ = machine_.Pack("installer", settings, configs);
  ok_ = access(program_.c_str(), X_OK) == 0;
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ProgramRun::Start(const std::string& display, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  // In a sanitizer build: what GTK, fontconfig and the rest keep until the process
  // ends is theirs, not the program's. (Under TSan the program inherits the test's
  // options, with their suppressions of GTK's libraries.)
  const std::string suppressions = Root() + "/lsan.supp";
  WriteAll(suppressions, uikittest::LibraryLeaks());
  std::vector<std::string> own{"DISPLAY=" + display, "LSAN_OPTIONS=suppressions=" + suppressions};
  own.insert(own.end(), env.begin(), env.end());
  pid_ = machine_.Start(program_, args, std::string(), true, own);
  return pid_ > 0;
}

int ProgramRun::Close() {
  kill(pid_, SIGTERM);
  const int code = WaitExit(pid_);
  pid_ = -1;
  return code;
}

int ProgramRun::Wait() {
  int status = 0;
  pid_t done = 0;
  // A whole installation runs meanwhile: five times Eventually's patience.
  for (int i = 0; i < 5 && done == 0; ++i)
    Eventually([&] {
      if (done == 0) done = waitpid(pid_, &status, WNOHANG);  // asked again after it is reaped
      return done != 0;
    });
  if (done != pid_) return -1;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string ProgramRun::Log() const {
  const std::vector<std::string> logs = machine_.Logs();
  return logs.empty() ? std::string() : ReadAll(logs.back());
}

bool ProgramRun::Started() const { return Log().find(" Request For Product Config -- ") != std::string::npos; }

}  // namespace testutil
