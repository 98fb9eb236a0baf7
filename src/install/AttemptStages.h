// The stages of an install attempt that decide something, each on its own so that it
// can be checked without the window: which configuration, which address, what a failed
// download means, how the installer is started and waited for, and what follows a
// finished installation.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/InstallerCommand.h"
#include "install/AttemptReports.h"
#include "install/Failures.h"

namespace config {
class CConfigure;
}  // namespace config

namespace uikit {
class Page;
}  // namespace uikit

namespace install {

class VerifiedInstaller;

// The configuration an attempt works from: a record already loaded stays as it is;
// otherwise the service is asked (what the question met goes to `reports`), and when its
// answer is missing or does not parse the embedded file (the page's hidden labels) fills
// the record. A loaded record is logged.
void ChooseConfiguration(config::CConfigure& config, const uikit::Page& page, AttemptReports& reports);

// The download address: the first candidate that is not a CDN address, and on a system
// older than version 10.0 the fallback of OlderWindowsAddress with the page's download
// and extra addresses.
std::string ChooseDownloadAddress(const std::vector<std::string>& candidates,
                                  const std::string& softwareName, float osVersion,
                                  const std::string& downloadUrlLabel,
                                  const std::string& extraUrlLabel);
// An address shorter than five characters cannot be downloaded from.
bool UsableAddress(const std::string& url);

// How the installer is started: the argument vector (the runner first for a Windows
// program), the command line as logged, and why it cannot start. Under wine the runner
// runs the starter beside this program, which hands the installer its program path in
// quotes followed by exactly the logged line; without the starter the installer gets
// the arguments one by one, as wine rebuilds them into a line.
struct InstallerStart {
  enum Refusal { None, TooLong, NoRunner, RunnerLacks, Uncarriable };
  Refusal refusal = None;
  std::vector<std::string> argv;
  std::string line;
  std::string runner;  // the runner for a Windows program; empty when it runs directly
  bool throughStarter = false;
  std::string machine;  // RunnerLacks: the installer's machine kind (its report code's word
  std::string machineCode;  // in machineCode), and
  std::string missing;  // what the runner is missing to run it
  std::string uncarriable;  // Uncarriable: which path holds what the line cannot carry
};
// The failure that a refusal reports.
InstallerFailure RefusalFailure(InstallerStart::Refusal refusal);
// `input.driveForm` is filled from the runner's choice.
InstallerStart PrepareInstallerStart(const std::string& installer, InstallerCommandInput input);

// The installer's run: started from `start.argv` once `held` is unchanged, then waited
// for in one-second steps up to `timeoutSeconds` + 2. `onStarted` runs as soon as it
// has started. A time-out leaves the installer running. `start` is not refused. A
// starter that could not start the installer is a failed start, not an exit code.
struct InstallerOutcome {
  enum Result { Finished, NotStarted, TimedOut };
  Result result = NotStarted;
  InstallerFailure notStarted = InstallerFailure::StartFailed;  // why, when NotStarted
  unsigned waits = 0;
  int exitCode = -1;  // Finished: its exit code; -1 when a signal ended it
};
InstallerOutcome RunInstaller(const InstallerStart& start, const VerifiedInstaller& held,
                              int timeoutSeconds, const std::function<void()>& onStarted);

// What follows a finished installation: the product page to open in the chosen
// language (empty: none), whether a fresh instance of this program takes over
// (automatic-run mode), and whether the product starts as if Start were clicked.
struct AfterInstall {
  std::string productPage;
  bool restartProgram = false;
  bool startProduct = false;
};
// `pageLabel` reads a label of the page by name.
AfterInstall DecideAfterInstall(int languageIndex, bool autoRun, int needStartFlag,
                                const std::function<std::string(const std::string&)>& pageLabel);

}  // namespace install
