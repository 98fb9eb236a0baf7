/*
 * Maps each InstallerFailure reason to its failure row, whose flow-error label is one of "DL024"
 * to "DL032", and turns an Inno Setup exit code into a sentence for the log. Neither function
 * writes anything itself.
 */
#include "install/InstallerFailures.h"

namespace install {

FailureRow InstallerFailureOf(InstallerFailure why) {
  switch (why) {
    case InstallerFailure::ExitCode:
      return {"DL024", nullptr, 0};
    case InstallerFailure::NoProduct:
      return {"DL025", nullptr, 0};
    case InstallerFailure::RunnerLacks:
      return {"DL026", nullptr, 0};
    case InstallerFailure::NoRunner:
      return {"DL027", nullptr, 0};
    case InstallerFailure::StartFailed:
      return {"DL028", nullptr, 0};
    case InstallerFailure::ChangedAfterChecks:
      return {"DL029", nullptr, 0};
    case InstallerFailure::NotHeld:
      return {"DL030", nullptr, 0};
    case InstallerFailure::CommandTooLong:
      return {"DL031", nullptr, 0};
    case InstallerFailure::Uncarriable:
      return {"DL032", nullptr, 0};
  }
  // Reached only for a value outside the named reasons, such as a wParam cast from an unexpected
  // number; it gets the same "DL028" row as StartFailed.
  return {"DL028", nullptr, 0};
}

const char* InnoSetupExitMeaning(int code) {
  static const char* const kMeanings[] = {
      "success",
      "setup failed to initialise",
      "the user cancelled the wizard before installing",
      "a fatal error occurred before installing",
      "a fatal error occurred while installing",
      "the user chose not to go on (cancelled during installation or declined a prompt)",
      "setup was killed",
      "preparing to install failed",
      "a restart is needed before installing can go on",
  };
  // The bound comes from the table's length, so codes 0 to 8 are known today, and adding a meaning
  // widens the range. Negative codes and 9 upward get the fallback text.
  if (code < 0 || code >= static_cast<int>(sizeof(kMeanings) / sizeof(kMeanings[0]))) return "an unknown exit code";
  return kMeanings[code];
}

}  // namespace install
