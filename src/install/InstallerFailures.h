// Why a run of the installer installed nothing: one row per reason, with the flow error
// it reports, so that neither the user nor the maker confuses a refusal, a failed start
// or a failed installer with a time-out. The reason is WM_INSTALL_FAILED's wParam.
#pragma once
#include <cstdint>

#include "install/FailureRow.h"

namespace install {

enum class InstallerFailure : uintptr_t {
  NoRunner = 1,        // a Windows program and no runner found
  RunnerLacks,         // the runner cannot run the installer's machine kind
  CommandTooLong,      // the line would not fit Windows' buffer
  NotHeld,             // it could not be held for its checks (its folder others can write to, ...)
  ChangedAfterChecks,  // the file changed or went after its checks
  StartFailed,         // the start itself failed
  ExitCode,            // it ended with an exit code other than 0
  NoProduct,           // it ended with 0 but the product's program is not where it was told to install
  Uncarriable,         // a path on its line holds what a quoted value cannot carry (a double quote)
};

// The row of a reason. Its log lines carry what the run found (the exit code, the missing
// part, ...) and are written where that is known; no reason has a message box (the
// failure page says the installation failed).
FailureRow InstallerFailureOf(InstallerFailure why);

// The ("Other", "FlowError") label of a reason.
inline const char* InstallerFailureFlowError(InstallerFailure why) { return InstallerFailureOf(why).flowError; }

// The meaning of an Inno Setup exit code, for the log; "an unknown exit code" for
// numbers it does not document.
const char* InnoSetupExitMeaning(int code);

}  // namespace install
