// The checks before an install attempt, in the order they run: the product is not
// running, the runner for Windows programs can run the installer, there is room on the disks (the install folder may move onto the roomiest
// filesystem), the install folder can be carried on the installer's line and made, and
// the maker's service is stopped. The window only answers the boxes they show.
#pragma once
#include <string>

#include "config/Configure.h"
#include "flow/FlowCatalogue.h"
#include "install/AttemptReports.h"
#include "install/InstallRequest.h"

namespace install {

// What the checks ask of the window, on the window's thread.
class ChecksView {
 public:
  virtual ~ChecksView() = default;
  // Shows a message box of that kind until the user answers it.
  virtual int ShowMessageBox(flow::EnumMsgType kind) = 0;
  // The install folder moved onto a roomier filesystem: the path box shows this text.
  virtual void PathBoxMoved(const std::string& pathBoxText) = 0;
};

enum class ChecksOutcome {
  Passed,
  ProcessListUnreadable,  // refused silently: the click has no effect
  ProductRunning,         // MsgAppExist was shown
  NoRunner,               // MsgNoRunner was shown: nothing is downloaded
  NoSpace,                // MsgNoEnoughSpace was shown
  PathError,              // MsgPathError was shown
};

// `config` is a snapshot of the window's record (its package size counts only when the
// service's answer loaded it); `tempFolder` is where the download goes. `request`'s
// folder moves with the path box.
ChecksOutcome CheckBeforeAttempt(const config::CConfigure& config, const std::string& tempFolder,
                                 const std::string& productFolderName, InstallRequest& request,
                                 ChecksView& view, AttemptReports& reports);

}  // namespace install
