// What a download result means for the install attempt and the window: one row per
// result, with the flow error each failed try reports, the log line it writes, and the
// message box the window shows when the attempt ends on it.
#pragma once
#include <cstdint>

#include "download/EnumErrorCode.h"
#include "install/FailureRow.h"

namespace install {

// The flow error is that of each failed try; every result has its own log line.
using DownloadFailure = FailureRow;

// The row of a result; Success has none of the three (null texts, box 0).
DownloadFailure DownloadFailureOf(download::EnumErrorCode result);

// The message box for WM_DOWNLOAD_FAILED's wParam: a result's box, and the general
// failure box (8) for no usable address and for any other value.
int DownloadFailureBox(uintptr_t wParam);

}  // namespace install
