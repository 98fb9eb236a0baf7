/*
 * Implements the decision stages of an install attempt as free functions that share no state: each
 * takes what it needs as arguments and either returns a value or fills the configuration record it
 * is handed. The installer path runs through three of them in order. PrepareInstallerStart builds
 * the argument vector and the logged line and records any refusal. RefusalFailure turns a refusal
 * into the failure to report. RunInstaller starts an unrefused start once the held file is
 * unchanged, then waits for it. ChooseConfiguration, ChooseDownloadAddress and DecideAfterInstall
 * stand on their own around those steps.
 */
#include "install/AttemptStages.h"

#include <sys/wait.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "config/Configure.h"
#include "download/DownloadSource.h"
#include "install/DownloadAddress.h"
#include "install/InstallerRun.h"
#include "log/DiagnosticLog.h"
#include "platform/Paths.h"
#include "system/WindowsRunner.h"
#include "system/WindowsStarter.h"
#include "uikit/Page.h"

namespace install {

namespace {

// The product page label of each language index.
const char* const kProductUrlLabels[20] = {
    "product_url_english",    "product_url_japanese",   "product_url_chinesesimp",
    "product_url_spanish",    "product_url_german",     "product_url_french",
    "product_url_russian",    "product_url_portuguese", "product_url_arabic",
    "product_url_italiano",   "product_url_chinesetrad", "product_url_korean",
    "product_url_nederlands", "product_url_indonesian", "product_url_turkish",
    "product_url_hindi",      "product_url_thai",       "product_url_malay",
    "product_url_swedish",    "product_url_czech"};

}  // namespace

// Only a record not yet loaded is touched, so a call on a loaded record only logs it again. The
// service is asked synchronously, and the page's labels are tried only when parsing the answer
// still leaves the record unloaded. printContent runs only if one of the sources loaded it, so a
// record left unloaded is never printed.
void ChooseConfiguration(config::CConfigure& config, const uikit::Page& page, AttemptReports& reports) {
  if (config.ConfigState != config::CConfigure::StateLoaded) {
    AskDownloadInfo(config, true, reports);
    config.parseDownloadInfo();
    if (config.ConfigState != config::CConfigure::StateLoaded) config.loadFromPage(page, true);
  }
  if (config.ConfigState == config::CConfigure::StateLoaded) config.printContent();
}

std::string ChooseDownloadAddress(const std::vector<std::string>& candidates,
                                  const std::string& softwareName, float osVersion,
                                  const std::string& downloadUrlLabel,
                                  const std::string& extraUrlLabel) {
  // The remote path is picked first; the older-system fallback can only replace that pick, after
  // probing it.
  const std::string url = download::ChooseRemotePath(candidates, 1, softwareName);
  return OlderWindowsAddress(url, osVersion, downloadUrlLabel, extraUrlLabel);
}

// Length is counted by WideLength rather than in bytes; an empty address or one of four characters
// is refused.
bool UsableAddress(const std::string& url) { return WideLength(url) >= 5; }

// Refusals keep a priority. A runner problem is recorded first, then only the first path the line
// cannot carry, then an over-long line; each later check acts only while nothing is refused yet.
// The argument vector and the line are built even for a refused start, so the caller can still log
// them.
InstallerStart PrepareInstallerStart(const std::string& installer, InstallerCommandInput input) {
  InstallerStart start;
  bool driveForm = false;
  FuntionImpl::PeMachine machine = FuntionImpl::PeMachine::None;
  // InstallerLaunchCommand fills argv with its first entries and reports through driveForm the
  // path form that the command builder is then given.
  if (!InstallerLaunchCommand(installer, start.argv, driveForm)) {
    start.refusal = InstallerStart::NoRunner;
  } else if (start.argv.size() > 1) {
    // Through a runner: one that cannot run this kind of program is not tried.
    start.runner = start.argv[0];
    // The installer's machine kind is read only on the runner path; on a direct start it stays
    // None.
    machine = FuntionImpl::PeMachineOf(installer);
    start.missing = FuntionImpl::RunnerLacks(start.argv[0], machine);
    if (!start.missing.empty()) {
      start.refusal = InstallerStart::RunnerLacks;
      start.machine = FuntionImpl::PeMachineName(machine);
      start.machineCode = FuntionImpl::PeMachineCode(machine);
    }
  }
  input.driveForm = driveForm;
  InstallerCommand command = BuildInstallerCommand(input);
  start.line = std::move(command.line);
  // Every path the line quotes; the log's name is ours and carries nothing uncarriable.
  const std::pair<const char*, const std::string*> quoted[] = {
      {"the install directory", &input.installDir}, {"the temporary folder", &input.tempFolder},
      {"the installer's path", &installer}};
  for (const auto& path : quoted) {
    const char* what = UncarriableIn(*path.second);
    // Once a refusal is set, later paths are still checked but not recorded. If both the install
    // directory and the installer path are unusable, the message names only the install directory.
    if (what && start.refusal == InstallerStart::None) {
      start.refusal = InstallerStart::Uncarriable;
      start.uncarriable = std::string(path.first) + " holds " + what + ": " + *path.second;
    }
  }
  // A refused start never gets a starter, so its argv keeps the plain form.
  const bool underWine = driveForm && start.refusal == InstallerStart::None;
  // The installer lies in the attempt's private work folder; a carried starter is
  // brought out beside it.
  const std::string starter =
      underWine ? FuntionImpl::StarterFor(machine, platform::FolderOf(installer)) : std::string();
  if (!starter.empty()) {
    const std::string program = FuntionImpl::ToDriveForm(installer);
    // The starter receives the installer path in drive form and one combined string: the quoted
    // path followed by the logged line, so what the installer sees matches the log.
    const std::vector<std::string> handed = FuntionImpl::StarterArgs(program, "\"" + program + "\"" + start.line);
    // argv is rebuilt as the runner, then the starter, then the starter's arguments; any entries
    // after the runner are dropped.
    start.argv = {start.argv[0], starter};
    start.argv.insert(start.argv.end(), handed.begin(), handed.end());
    start.throughStarter = true;
  } else {
    if (underWine)
      LOG(INFO) << " No starter " << FuntionImpl::StarterFileName(machine)
                << " beside the program: the installer gets its arguments as the runner rebuilds them";
    // Without a starter, the command's separate arguments are appended after the entries
    // InstallerLaunchCommand already put in argv.
    start.argv.insert(start.argv.end(), command.args.begin(), command.args.end());
  }
  // Windows' buffer takes 1023 characters; a longer line is refused, never cut.
  if (start.refusal == InstallerStart::None && WideLength(start.line) > kMaxCommandLineChars)
    start.refusal = InstallerStart::TooLong;
  return start;
}

// None, and any value outside the enum, fall through to StartFailed, so mapping an unrefused start
// gives the generic start failure.
InstallerFailure RefusalFailure(InstallerStart::Refusal refusal) {
  switch (refusal) {
    case InstallerStart::TooLong:
      return InstallerFailure::CommandTooLong;
    case InstallerStart::NoRunner:
      return InstallerFailure::NoRunner;
    case InstallerStart::RunnerLacks:
      return InstallerFailure::RunnerLacks;
    case InstallerStart::Uncarriable:
      return InstallerFailure::Uncarriable;
    case InstallerStart::None:
      break;
  }
  return InstallerFailure::StartFailed;
}

// The outcome starts as NotStarted with StartFailed, so every early return before a child exists
// reports a start failure unless a more specific reason is set.
InstallerOutcome RunInstaller(const InstallerStart& start, const VerifiedInstaller& held,
                              int timeoutSeconds, const std::function<void()>& onStarted) {
  InstallerOutcome outcome;
  std::string why;
  if (!held.Held()) {
    LOG(INFO) << " The installer is not started: it could not be held for its checks";
    outcome.notStarted = InstallerFailure::NotHeld;
    return outcome;
  }
  // The held installer is compared with its checked state right before starting, so a file changed
  // between verification and launch is not run; why carries the reason into the log.
  if (!held.Unchanged(why)) {
    LOG(INFO) << " The installer is not started: " << why;
    outcome.notStarted = InstallerFailure::ChangedAfterChecks;
    return outcome;
  }
  int error = 0;
  // A failed start leaves error set; it is logged both as the start error code and through
  // strerror, and the outcome keeps NotStarted with StartFailed.
  std::unique_ptr<FuntionImpl::ChildProcess> child = StartInstaller(start.argv, error);
  if (!child) {
    LOG(INFO) << " CreateProcess failed for the installer (" << FuntionImpl::StartErrorCode(error)
              << "): " << std::strerror(error);
    return outcome;
  }
  // onStarted runs on this thread before the wait begins, so anything it does delays the first
  // wait step.
  if (onStarted) onStarted();
  // waits counts the steps taken, also on a time-out. Abandon leaves the child running rather than
  // ending it, and the result is TimedOut with exit code -1.
  if (!WaitForInstaller(*child, timeoutSeconds, outcome.waits)) {
    // The installer keeps running; it is reaped whenever it ends.
    child->Abandon();
    outcome.result = InstallerOutcome::TimedOut;
    return outcome;
  }
  const int status = child->Status();
  // A child ended by a signal gets exit code -1 yet is still Finished; the signal is only logged
  // below.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Through the starter, StarterFailure names exit codes that mean the starter itself could not
  // launch the installer. Such a run keeps the result NotStarted with exit code -1 instead of
  // reporting the code as the installer's.
  if (const char* failure = start.throughStarter ? FuntionImpl::StarterFailure(outcome.exitCode) : nullptr) {
    LOG(INFO) << " CreateProcess failed for the installer: " << failure;
    outcome.exitCode = -1;
    return outcome;
  }
  outcome.result = InstallerOutcome::Finished;
  if (WIFSIGNALED(status)) LOG(INFO) << " The installer was ended by signal " << WTERMSIG(status);
  return outcome;
}

AfterInstall DecideAfterInstall(int languageIndex, bool autoRun, int needStartFlag,
                                const std::function<std::string(const std::string&)>& pageLabel) {
  AfterInstall after;
  // An index outside the table's 20 labels leaves productPage empty and never calls pageLabel; for
  // example, index 2 reads the label "product_url_chinesesimp".
  if (languageIndex >= 0 && languageIndex < 20) after.productPage = pageLabel(kProductUrlLabels[languageIndex]);
  after.restartProgram = autoRun;
  // Only a flag of exactly 1 starts the product; 0, 2 or a negative value do not.
  after.startProduct = needStartFlag == 1;
  return after;
}

}  // namespace install
