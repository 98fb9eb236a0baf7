// vxinstall: a whole installation from the command line, through the program's own main
// window without a display: the configuration that a copy of the program carries, the
// Install click, the install worker (download, MD5, signature, the silent installer, the
// product's start) and the window's close. Used by the demo:
//
//   vxinstall PROGRAM [INSTALL-FOLDER]
//
// INSTALL-FOLDER stands for the path the user would type on the settings page (the
// product's folder name is added to it); without it the default path is used. The
// diagnostic log goes to standard output. Exit status 0 when the product was installed.
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "Common/InstallUIMainWnd.h"
#include "Common/WorkerThreads.h"
#include "flow/FlowCatalogue.h"
#include "package/DeploymentSettings.h"
#include "package/EmbeddedPackage.h"
#include "package/SkinPackage.h"
#include "platform/Paths.h"
#include "uikit/Control.h"
#include "uikit/MessageLoop.h"

using common::InstallUIMainWnd;
using common::WorkerThreadSlots;
using flow::WM_DOWNLOAD_FAILED;
using flow::WM_INSTALL_FINISHED;
using flow::WM_PACKAGE_SAVED;
using flow::WM_SETUP_TIMEOUT;
using flow::WM_SIGNATURE_FAILED;

namespace {

struct Outcome {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  std::string installPath;
  std::string productPath;
};

// The main window, telling the command line how the attempt ended.
class CommandLineWindow : public InstallUIMainWnd {
 public:
  CommandLineWindow(WorkerThreadSlots& slots, Outcome& outcome)
      : InstallUIMainWnd(slots), outcome_(outcome) {}

  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
    const bool end = msg == WM_DOWNLOAD_FAILED || msg == WM_PACKAGE_SAVED || msg == WM_SETUP_TIMEOUT ||
                     msg == WM_INSTALL_FINISHED || msg == WM_SIGNATURE_FAILED;
    if (end) {
      outcome_.message = msg;
      outcome_.wParam = wParam;
      outcome_.installPath = InstallPath();
      if (msg == WM_INSTALL_FINISHED) outcome_.productPath = ProductExePath();
    }
    const uikit::WindowId id = GetHWND();
    uikit::MessageLoop* loop = uikit::MessageLoop::Current();
    InstallUIMainWnd::HandleMessage(msg, wParam, lParam);
    // Nobody is there to read a failure page: the window closes. After an installation
    // it closes by itself once the product has been started.
    if (end && msg != WM_INSTALL_FINISHED && loop) loop->Post(id, uikit::WM_CLOSE);
  }

 private:
  Outcome& outcome_;
};

const char* Describe(uint32_t message) {
  switch (message) {
    case WM_DOWNLOAD_FAILED: return "the download failed";
    case WM_PACKAGE_SAVED: return "the package was saved";
    case WM_SETUP_TIMEOUT: return "the installer did not finish";
    case WM_INSTALL_FINISHED: return "installed";
    case WM_SIGNATURE_FAILED: return "the installer's signature was refused";
    default: return "no result";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vxinstall PROGRAM [INSTALL-FOLDER]\n");
    return 2;
  }
  const std::string program = argv[1];
  std::string zip;
  if (!package::ReadEmbeddedPackage(program, zip) || !package::SkinPackage::Process().Open(zip)) {
    std::printf("vxinstall: %s carries no readable package\n", program.c_str());
    return 1;
  }
  // Its settings file and relative setting paths are looked up beside that program.
  platform::OverrideProgramPath(program);
  package::deployment::Reload();

  Outcome outcome;
  WorkerThreadSlots slots;
  uikit::MessageLoop loop;
  uikit::MessageLoop::SetCurrent(&loop);
  auto window = std::make_shared<CommandLineWindow>(slots, outcome);
  if (!window->Create(loop, "Vexlor Screen Recorder")) return 1;
  if (argc == 3) {
    if (uikit::Control* edit = window->GetPage().FindControl("install_file_path_edit"))
      edit->SetText(argv[2]);
  }
  window->OnClick(window->GetPage().FindControl("install_btn"));
  loop.Run();
  window.reset();
  InstallUIMainWnd::WaitForAllThreadExit(slots);
  curl_global_cleanup();
  uikit::MessageLoop::SetCurrent(nullptr);

  std::printf("result: %s\n", Describe(outcome.message));
  if (outcome.message == WM_DOWNLOAD_FAILED)
    std::printf("download result: %lu\n", static_cast<unsigned long>(outcome.wParam));
  if (outcome.message != WM_INSTALL_FINISHED) return 1;
  std::printf("installed into: %s\n", outcome.installPath.c_str());
  std::printf("product: %s\n", outcome.productPath.c_str());
  return 0;
}
