#include "install/AttemptStages.h"

#include <cstring>
#include <functional>
#include <mutex>

#include "config/Configure.h"
#include "download/DownloadSource.h"
#include "install/DownloadAddress.h"
#include "install/InstallerRun.h"
#include "log/DiagnosticLog.h"
#include "uikit/Page.h"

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

void ChooseConfiguration(CConfigure& config, const uikit::Page& page) {
  if (config.ConfigState != CConfigure::StateLoaded) {
    config.getDownloadInfoXml(true);
    config.parseDownloadInfo();
    if (config.ConfigState != CConfigure::StateLoaded) config.loadFromPage(page, true);
  }
  if (config.ConfigState == CConfigure::StateLoaded) config.printContent();
}

std::string ChooseDownloadAddress(const std::vector<std::string>& candidates,
                                  const std::string& softwareName, float osVersion,
                                  const std::string& downloadUrlLabel,
                                  const std::string& extraUrlLabel) {
  const std::string url = ChooseRemotePath(candidates, 1, softwareName);
  return OlderWindowsAddress(url, osVersion, downloadUrlLabel, extraUrlLabel);
}

bool UsableAddress(const std::string& url) { return WideLength(url) >= 5; }

InstallerStart PrepareInstallerStart(const std::string& installer, InstallerCommandInput input) {
  InstallerStart start;
  bool driveForm = false;
  if (!InstallerLaunchCommand(installer, start.argv, driveForm)) start.refusal = InstallerStart::NoRunner;
  input.driveForm = driveForm;
  InstallerCommand command = BuildInstallerCommand(input);
  start.line = std::move(command.line);
  start.argv.insert(start.argv.end(), command.args.begin(), command.args.end());
  // Windows' buffer takes 1023 characters; a longer line is refused, never cut.
  if (WideLength(start.line) > kMaxCommandLineChars) start.refusal = InstallerStart::TooLong;
  return start;
}

InstallerOutcome RunInstaller(const InstallerStart& start, const VerifiedInstaller& held,
                              int timeoutSeconds, const std::function<void()>& onStarted) {
  InstallerOutcome outcome;
  if (start.refusal == InstallerStart::NoRunner) {
    LOG(INFO) << " No runner for Windows programs was found; the installer is not started";
    return outcome;
  }
  std::string why;
  if (!held.Unchanged(why)) {
    LOG(INFO) << " The installer is not started: " << why;
    return outcome;
  }
  int error = 0;
  std::unique_ptr<FuntionImpl::ChildProcess> child = StartInstaller(start.argv, error);
  if (!child) {
    LOG(INFO) << " CreateProcess failed for the installer (" << FuntionImpl::StartErrorCode(error)
              << "): " << std::strerror(error);
    return outcome;
  }
  if (onStarted) onStarted();
  if (!WaitForInstaller(*child, timeoutSeconds, outcome.waits)) {
    // The installer keeps running; it is reaped whenever it ends.
    child->Abandon();
    outcome.result = InstallerOutcome::TimedOut;
    return outcome;
  }
  outcome.result = InstallerOutcome::Finished;
  return outcome;
}

AfterInstall DecideAfterInstall(int languageIndex, bool autoRun, int needStartFlag,
                                const std::function<std::string(const std::string&)>& pageLabel) {
  AfterInstall after;
  if (languageIndex >= 0 && languageIndex < 20) after.productPage = pageLabel(kProductUrlLabels[languageIndex]);
  after.restartProgram = autoRun;
  after.startProduct = needStartFlag == 1;
  return after;
}
