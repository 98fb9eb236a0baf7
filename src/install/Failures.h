// What a failed step of the install attempt reports, writes to the diagnostic log and
// shows, in one table: a row per download result (and for no usable address), a row per
// reason the installer installed nothing. Each download try reports its row's flow
// error; the window shows the box of the result the attempt ended on. An installer's
// reason has no box (the failure page says the installation failed), but for a runner
// that is missing or lacks a part, whose box names the package to install; and no log
// line of the table (the run writes its own, with what it found: the exit code, the
// missing part, ...); its flow error tells a refusal, a failed start and a failed
// installer apart from a time-out.
#pragma once
#include <cstdint>
#include <optional>

#include "download/EnumErrorCode.h"
#include "flow/FlowCatalogue.h"

namespace install {

using flow::InstallerFailure;

struct FailureRow {
  flow::FlowError flowError;  // the ("Other", "FlowError") label; None for a success
  const char* logLine;        // the log's line; null where the step writes its own, with values only it knows
  std::optional<flow::EnumMsgType> messageBox;  // the box at the attempt's end; none for a success or most installer's reasons
};

// The row of a download result; Success has none of the three.
FailureRow DownloadFailureOf(download::EnumErrorCode result);
// The row of WM_DOWNLOAD_FAILED's wParam: a result's, no usable address's (kNoUsableUrl),
// and for any other value that of a download failing some other way.
FailureRow DownloadFailureOf(uintptr_t wParam);
// The message box for WM_DOWNLOAD_FAILED's wParam: its row's box, and the general
// failure box (MsgUrlFail) where the row has none.
flow::EnumMsgType DownloadFailureBox(uintptr_t wParam);

// The row of an installer's reason.
FailureRow InstallerFailureOf(InstallerFailure why);
// The ("Other", "FlowError") label of a reason.
inline const char* InstallerFailureFlowError(InstallerFailure why) {
  return flow::FlowErrorLabel(InstallerFailureOf(why).flowError);
}

// The meaning of an Inno Setup exit code, for the log; "an unknown exit code" for
// numbers it does not document.
const char* InnoSetupExitMeaning(int code);

}  // namespace install
