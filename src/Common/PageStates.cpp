#include "Common/PageStates.h"

#include <cstdio>

#include "Common/CAlientWnd.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/MessageBoxWnd.h"
#include "Common/ProgressCarousel.h"
#include "Common/WorkerThreads.h"
#include "flow/FlowCatalogue.h"
#include "package/SkinPackage.h"
#include "uikit/Control.h"
#include "uikit/HeadlessHost.h"
#include "uikit/MessageLoop.h"

namespace common {

namespace pagestates {
namespace {

const char* const kWindowStates[] = {"settings", "settings_panel", "licence_panel", "progress",
                                     "progress_slide", "end", "failure"};
// Every kind and the one after the last (flow::MsgLastKind), a box without texts of
// its own.
const int kBoxKinds = flow::MsgLastKind + 2;

// The main window whose failure messages show no box: the boxes are visited apart.
class QuietWindow : public InstallUIMainWnd {
 public:
  using InstallUIMainWnd::InstallUIMainWnd;
  int ShowMessageBox(int) override { return 2; }
};

std::string BoxName(int kind) {
  char name[16];
  std::snprintf(name, sizeof name, "box_%02d", kind);
  return name;
}

// A changed tab slides in from its first drawing: it has ended when the view is looked at.
void Settle(uikit::HeadlessHost& host, uikit::ManualClock& clock) {
  host.Render();
  clock.Advance(1000);
  host.Render();
}

}  // namespace

std::vector<std::string> Names() {
  std::vector<std::string> names(std::begin(kWindowStates), std::end(kWindowStates));
  for (int kind = 0; kind < kBoxKinds; ++kind) names.push_back(BoxName(kind));
  names.push_back("starting");
  return names;
}

void VisitAll(int index, const Visit& visit) {
  // A loop of its own: the window's close leaves its quit pending.
  uikit::ManualClock clock;
  uikit::MessageLoop loop(clock);
  WorkerThreadSlots slots;
  auto window = std::make_shared<QuietWindow>(slots);
  if (window->Create(loop, "Vexlor Screen Recorder")) {
    uikit::Page& page = window->GetPage();
    uikit::HeadlessHost& host = window->Host();
    host.View().SetClock(&clock);
    // The list hides some languages; they are shown here so their texts are seen too.
    if (uikit::Control* combo = page.FindControl("language_combox"))
      if (uikit::Control* item = combo->GetItemAt(index)) item->SetVisible(true);
    window->SelectLanguage(index);
    window->ApplyLanguage();
    auto show = [&](const char* state) {
      Settle(host, clock);
      visit(state, host);
    };
    show("settings");
    window->ToggleSettingsPanel();
    show("settings_panel");
    window->ToggleLicencePanel();
    show("licence_panel");
    window->ToggleLicencePanel();
    // Each state as the window reaches it: Install's checks passed, the worker's
    // messages of an attempt that installs, then of a second attempt that fails.
    window->EnterProgressPage();
    window->SetProgress(47);
    show("progress");
    // The carousel half-way through its first slide, from frame 1 to frame 2: it starts
    // over (as each attempt starts it), so that the slide comes at a known time.
    window->StartCarousel();
    loop.RunFor(ProgressCarousel::kIntervalMs + ProgressCarousel::kSteps / 2 * ProgressCarousel::kStepMs);
    show("progress_slide");
    loop.Post(window->GetHWND(), flow::WM_INSTALL_FINISHED);
    loop.RunPending();
    show("end");
    window->EnterProgressPage();
    loop.Post(window->GetHWND(), flow::WM_SIGNATURE_FAILED);
    loop.RunPending();
    show("failure");
    loop.Post(window->GetHWND(), uikit::WM_CLOSE);
    loop.Run();
  }
  window.reset();
  InstallUIMainWnd::WaitForAllThreadExit(slots);

  for (int kind = 0; kind < kBoxKinds; ++kind) {
    MessageBoxWnd box(kind, index);
    Settle(box.Host(), clock);
    visit(BoxName(kind), box.Host());
  }

  CAlientWnd starting("", 0, "1.0.0.0", "Vexlor Screen Recorder", 0, index);
  uikit::HeadlessHost host(starting.GetPage(), &package::SkinPackage::Process());
  Settle(host, clock);
  visit("starting", host);
}

}  // namespace pagestates

}  // namespace common
