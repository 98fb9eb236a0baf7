// The last stage of an installation: the product starts, from the end page's Start or
// by itself after the installation (the configuration's start flag). After a
// package-only download it shows the saved file instead.
#pragma once
#include <cstdint>
#include <string>

#include "config/Configure.h"
#include "install/AttemptReports.h"

namespace FuntionImpl {
class IShell;
}

namespace install {

// What the product start asks of the window.
class ProductStartView {
 public:
  virtual ~ProductStartView() = default;
  // The product is being started (the close point "close07" from now on).
  virtual void Starting() = 0;
  // Shows the starting window, which starts `quotedProgram` itself and keeps its pause of
  // `gifDuration`, and then closes the main window (or says the product did not start).
  // False when there is no starting window to show: the product is started directly.
  virtual bool ShowStartingWindow(const std::string& quotedProgram, int gifDuration) = 0;
  // A window message of flow/FlowCatalogue.h (or the window's close), posted.
  virtual void Post(uint32_t msg) = 0;
};

struct ProductStartInput {
  config::CConfigure config{0, 0, 0};  // which download it was, the product's program name
  std::string installDir;     // the install request's folder
  int gifDuration = 0;        // the starting window's pause (0: none)
  int adminFlag = 0;          // the launch mode of StartTargetMainExe
  std::string savedPackage;   // a package-only download: the saved file
};

enum class ProductStartOutcome {
  PackageShown,    // a package-only download: its file shown in the file manager
  StartingWindow,  // the starting window took over
  Started,         // started directly; the window closes
  NotStarted,      // the user is told to use the product's shortcut
};

// The product's program in the install folder, in double quotes, as it is started.
std::string QuotedProductProgram(const config::CConfigure& config, const std::string& installDir);

// Starts the product: ("Download", "7.ProgramLaunch") and ("Download", "9.StartWindow",
// the pause) with their funnel steps (delivered before returning when there is no
// pause), then the starting window, or a direct start after which the window closes; a
// start that fails reports the flow error ProductNotStarted and posts
// WM_PRODUCT_NOT_STARTED. A folder where the product shows the network check of its
// own has no pause.
ProductStartOutcome StartProduct(const ProductStartInput& input, ProductStartView& view, AttemptReports& reports,
                                 FuntionImpl::IShell& shell);

}  // namespace install
