/*
 * Drives one install attempt on the worker thread. It makes the work folder, picks and checks the
 * download address, and downloads with up to four tries, with the user asked for proxy credentials
 * at most twice per download. It then either stops with the package saved, or checks the file by
 * MD5 and embedded signature and runs the installer. Each end is told to the window through
 * InstallAttemptView::Post, and steps go out as events and funnel stages through AttemptReports.
 * The installer file stays held from its checks to its start, and success needs both a zero exit
 * code and the product's program in the install directory.
 */
#include "install/InstallAttempt.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "download/DownloadSource.h"
#include "install/AttemptStages.h"
#include "install/DownloadStatistics.h"
#include "install/ExceptionReport.h"
#include "install/Failures.h"
#include "install/Launch.h"
#include "install/InstallerRun.h"
#include "install/PackageFiles.h"
#include "install/ProductLanguage.h"
#include "log/DiagnosticLog.h"
#include "net/ProxyConfig.h"
#include "platform/FuntionImpl.h"
#include "platform/Paths.h"
#include "platform/Sync.h"
#include "system/Shell.h"
#include "system/SignatureVerify.h"
#include "system/WindowsRunner.h"
#include "uikit/MessageLoop.h"

namespace install {

namespace {

// Milliseconds since `tick`; the unsigned subtraction stays right when the tick counter wraps
// between the two readings.
uint32_t Since(uint32_t tick) { return platform::TickCount() - tick; }

std::string WholeSeconds(uint32_t tick) { return std::to_string(Since(tick) / 1000); }

// Formats one number into a 64-byte buffer; snprintf cuts off any longer result.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

InstallAttempt::InstallAttempt(config::CConfigure config, AttemptPaths paths,
                               AttemptSettings settings, InstallAttemptView& view,
                               AttemptReports& reports, AttemptDownloader downloader,
                               FuntionImpl::IShell& shell)
    : config_(std::move(config)),
      paths_(std::move(paths)),
      settings_(std::move(settings)),
      view_(view),
      reports_(reports),
      downloader_(std::move(downloader)),
      shell_(shell) {}

std::string InstallAttempt::PackagePath() const {
  const bool installer = FuntionImpl::IsInstallerUrl(config_.Extra_download_url);
  // The work folder already ends with '/', while the package folder gets one added here.
  return (installer ? workFolder_ : paths_.packageFolder + "/") + paths_.packageName;
}

int InstallAttempt::Run() {
  // A zero startTick means the window gave no start time, so the attempt's own start is used.
  const uint32_t t0 = settings_.startTick ? settings_.startTick : platform::TickCount();
  if (!PrepareWorkFolderAt(paths_.tempFolder, paths_.workFolderName, workFolder_)) return -1;

  const std::string url =
      ChooseDownloadAddress(config_.RemotePaths, config_.Software_name, settings_.osVersion,
                            settings_.pageLabel("Download_url"), settings_.pageLabel("Extra_download_url"));
  url_ = url;
  view_.AddressChosen(url);
  // No usable address ends the attempt before any file is touched. The window forgets its
  // configuration so the next attempt asks the service again, and the kNoUsableUrl wParam selects
  // the no-address row.
  if (!UsableAddress(url)) {
    view_.ForgetConfiguration();
    FlowErrorEvent(DownloadFailureOf(flow::kNoUsableUrl).flowError);
    view_.Post(flow::WM_DOWNLOAD_FAILED, flow::kNoUsableUrl);
    return -1;
  }

  const uint32_t t1 = platform::TickCount();
  // Reported as the speed test's time: from the attempt's start to the address being chosen.
  LOG(INFO) << " Speed-Test Totally Take " << Format("%.2f", static_cast<double>(t1 - t0)) << " ms";
  net::GetIEProxyConfig();

  const std::string package = PackagePath();
  view_.PackageChosen(package);
  // What an earlier run left stays only when its record matches this product.
  KeepOrDropPreviousDownload(package, config_.Software_version, config_.Md5, config_.Md5_extra);
  // A configuration read from a file clears any download left behind, even one the previous check
  // kept.
  if (config_.ConfigSource == config::CConfigure::SourceFile) {
    LOG(INFO) << " Configure Load From File, clearAppData Before Download! ";
    RemoveDownload(package);
  }

  const download::EnumErrorCode result = Download(url, package, t1);
  if (result != download::EnumErrorCode::Success) {
    reports_.Event("Other", "DownErrorCode", "error_" + std::to_string(static_cast<int>(result)));
    // A CDN address that kept failing counts against the CDN addresses of the next choice.
    if (result == download::EnumErrorCode::CdnFailed) FuntionImpl::RaiseCdnFailureCounter(config_.Software_name);
    // The result itself is the wParam, so the window looks up the same failure row through
    // DownloadFailureOf(uintptr_t).
    view_.Post(flow::WM_DOWNLOAD_FAILED, static_cast<uintptr_t>(result));
    return -1;
  }
  if (!FuntionImpl::IsInstallerUrl(config_.Extra_download_url)) {
    // Package mode: the file is only saved.
    view_.Post(flow::WM_PACKAGE_SAVED);
    LOG(INFO) << "APP DownloaderSucceed";
    return 1;
  }
  // The download's end is taken as now, to time the whole install that follows.
  return VerifyAndInstall(package, platform::TickCount());
}

download::EnumErrorCode InstallAttempt::Download(const std::string& url, const std::string& package,
                                                 uint32_t started) {
  reports_.Event("Download", "3.Downloading...", AttemptLabel());
  reports_.Funnel("Downloading", 2, "Downloading");
  // The engine calls this as bytes arrive. The download fills 0 to 80 of the bar: for example, 30
  // MB of 120 MB gives 20.
  const download::DownloadProgressFn onProgress = [this](int64_t downloaded, int64_t total) {
    if (view_.NotePackageSize(total))
      reports_.Event("Other", "PackageSize", Format("%.2fMB", static_cast<float>(total) / 1048576.0f));
    // A size not known yet counts as nothing done rather than a division by zero.
    float share = total > 0 ? static_cast<float>(downloaded) / static_cast<float>(total) * 80.0f : 0.0f;
    // Truncation is toward zero, and the clamp keeps a negative share from showing below 0.
    int percent = static_cast<int>(share);
    view_.Progress(percent < 0 ? 0 : percent);
  };
  EngineReports engineNews(reports_);
  // Reset once per download, not per try, so the two proxy prompts are shared across all four
  // tries.
  proxyAsks_ = 0;
  download::EnumErrorCode result = download::EnumErrorCode::Success;
  // Up to four tries. The retry count logged is the number of tries before the current one, so a
  // success on the third try logs 2, and giving up after the fourth logs 3.
  for (int n = 1; n <= 4; ++n) {
    result = DownloadTry(url, package, onProgress, &engineNews);
    if (result == download::EnumErrorCode::Success) {
      if (n > 1) LOG(INFO) << "Success\xEF\xBC\x8CThe Retry Frequency is: " << (n - 1);
      break;
    }
    const FailureRow failure = DownloadFailureOf(result);
    // ProxyRefused has no row of its own and logs the general " Download failed" line.
    LOG(INFO) << failure.logLine;
    FlowErrorEvent(failure.flowError);
    if (result == download::EnumErrorCode::TooManyRedirects)
      SendRedirectReport(config_.Downloader_id, config_.getQueryUrl(), url);
    // The same credentials would be refused again: the attempt ends here.
    if (result == download::EnumErrorCode::ProxyRefused) break;
    if (n == 4) {
      LOG(INFO) << " The Retry Frequency is: " << 3;
      break;
    }
    LOG(INFO) << " The Retry Frequency is: " << (n - 1);
  }

  // Typed proxy credentials served this download alone.
  net::ClearTypedProxyCredentials();
  // The statistics go out whatever the outcome.
  reports_.Funnel("Downloading", 3, "DownFinsh");
  // The elapsed time covers every try and any wait for the user's proxy credentials.
  const uint32_t elapsed = Since(started);
  reports_.Event("Other", "MDownloadTime", std::to_string(elapsed / 1000));
  reports_.Funnel("Downloading", 0, "CoreFuncEnd");
  reports_.Event("Other", "DownloadSpeed", DownloadSpeedText(view_.PackageSize(), elapsed));
  // Read again after the reports above, so it may exceed elapsed/1000 by the time they took.
  const int downloadTime = static_cast<int>(Since(started) / 1000.0);
  reports_.Event("Other", "DownloadTime", std::to_string(downloadTime));
  LOG(INFO) << " DownloadTime total use " << downloadTime;
  return result;
}

download::EnumErrorCode InstallAttempt::DownloadTry(const std::string& url, const std::string& package,
                                                    const download::DownloadProgressFn& onProgress,
                                                    download::DownloadEvents* events) {
  constexpr int kAsks = 2;
  download::EnumErrorCode result = download::EnumErrorCode::Success;
  // proxyAsks_ grows only when the loop goes on after credentials were typed. With 0 the first
  // refusal asks (again false), with 1 the second asks (again true), and at 2 a further refusal
  // returns ProxyRefused.
  for (;; ++proxyAsks_) {
    std::string cdnInfo;
    result = downloader_.download(url, package, cdnInfo, onProgress, events);
    // Each try's CDN details, when the engine gives any, go out as their own event.
    if (!cdnInfo.empty()) reports_.Event("Other", "CDNInfor", cdnInfo);
    if (result != download::EnumErrorCode::ProxyRefused || proxyAsks_ >= kAsks) break;
    net::ProxyCredentials typed;
    if (!view_.AskProxyCredentials(proxyAsks_ > 0, typed)) {
      LOG(INFO) << " Proxy credentials: the user gave none";
      break;
    }
    LOG(INFO) << " Proxy credentials: the user gave new ones; the download starts again with them";
    // The typed credentials stay set until Download clears them after its last try.
    net::SetTypedProxyCredentials(typed);
  }
  return result;
}

int InstallAttempt::VerifyAndInstall(const std::string& package, uint32_t downloadEnded) {
  // The file is held open from here to its start, so that the file that runs is the
  // file that was checked.
  const uint32_t tv = platform::TickCount();
  view_.ChecksDone(false);
  view_.Post(flow::WM_VERIFY_STARTED);
  reports_.Event("Download", "Md5CheckStart", "");
  reports_.Funnel("Md5Check", 0, "CoreFuncStart");
  reports_.Funnel("Md5Check", 1, "Md5CheckStart");
  VerifiedInstaller held;
  std::string why;
  // A file that cannot be held is only logged; the checks still run on the path.
  if (!held.Open(package, why)) LOG(INFO) << " Installer cannot be held for its checks: " << why;
  // The embedded file names no digest of this build: its signature alone decides.
  const bool md5ok =
      config_.ConfigSource == config::CConfigure::SourceFile ||
      downloader_.checkMd5(package, config_.Md5, config_.Md5_extra, config_.Software_version);
  LOG(INFO) << " after md5 ";
  const bool sigok = FuntionImpl::VerifyEmbeddedSignature(package, held.Fd());
  reports_.Event("Other", "MMD5CheckTime", WholeSeconds(tv));
  reports_.Funnel("Md5Check", 2, "Md5CheckFinsh");
  reports_.Event("Other", "MD5CheckTime", WholeSeconds(tv));
  reports_.Funnel("Md5Check", 0, "CoreFuncEnd");
  reports_.Event("Download", "Md5CheckFinsh", "");
  // An MD5 mismatch with a valid signature is reported but the install goes on; only a bad
  // signature ends the attempt. For example, md5ok false with sigok true reports Md5Mismatch and
  // then continues to the installer.
  if (!md5ok || !sigok) {
    FlowErrorEvent(!sigok && !md5ok ? flow::FlowError::Md5AndSignature
                   : !sigok         ? flow::FlowError::SignatureInvalid
                                    : flow::FlowError::Md5Mismatch);
    SendVerifyReport(settings_.windowDownloaderId, config_.ConfigSource, md5ok, sigok, config_.getQueryUrl(),
                     url_);
    if (!sigok) {
      view_.Post(flow::WM_SIGNATURE_FAILED);
      return -1;
    }
  }

  view_.ChecksDone(true);
  reports_.Event("Download", "4.DownFinsh", AttemptLabel());
  // The installer's command line is built from the settings page's directory, the language, the
  // downloader id and a log name stamped with the local time.
  InstallerCommandInput input;
  input.installDir = paths_.installDir;
  input.tempFolder = paths_.tempFolder;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  input.logName = InstallerLogName(config_.Software_name, local);
  input.languageIndex = settings_.languageIndex;
  input.downloaderId = config_.Downloader_id;
  input.crossEndOk = settings_.crossEndOk;
  input.programFileName = platform::FileNameOf(paths_.programPath);
  const InstallerStart start = PrepareInstallerStart(package, input);
  LOG(INFO) << " [Download File Path]: " << package;
  LOG(INFO) << " [Start Install CmdLine]: " << start.line;
  // Each refusal stops before the installer starts and before the installing funnel begins, so
  // InstallerFailed gets false.
  switch (start.refusal) {
    case InstallerStart::None:
      break;
    case InstallerStart::TooLong:
      LOG(INFO) << " Install CmdLine too long: " << WideLength(start.line) << " characters, at most "
                << kMaxCommandLineChars << "; the installer is not started";
      return InstallerFailed(InstallerFailure::CommandTooLong, false);
    case InstallerStart::NoRunner:
      LOG(INFO) << " No runner for Windows programs was found; the installer is not started";
      return InstallerFailed(InstallerFailure::NoRunner, false);
    case InstallerStart::RunnerLacks:
      LOG(INFO) << " The installer is not started: it is a " << start.machine
                << " Windows program, and this is missing: " << start.missing;
      SendInstallReport(config_.Downloader_id, std::string("Installer_Runner_Lacks_") + start.machineCode,
                        config_.getQueryUrl(), url_);
      return InstallerFailed(InstallerFailure::RunnerLacks, false);
    case InstallerStart::Uncarriable:
      LOG(INFO) << " The installer is not started: " << start.uncarriable
                << "; its command line cannot carry that inside quotes";
      return InstallerFailed(InstallerFailure::Uncarriable, false);
  }

  reports_.Event("Download", "5.ProgramInstall", AttemptLabel());
  reports_.Funnel("Installing", 0, "CoreFuncStart");
  reports_.Funnel("Installing", 1, "ProgramInstall");
  const uint32_t ti = platform::TickCount();
  // The callback tells the window the setup has started and restarts its creeping installing
  // progress.
  const InstallerOutcome outcome = RunInstaller(start, held, config_.InstallTimeout, [this] {
    view_.Post(flow::WM_SETUP_STARTED);
    view_.SetupDone(false);
  });
  switch (outcome.result) {
    case InstallerOutcome::NotStarted:
      // A start that fails after the installing funnel began passes true, so the funnel gets its
      // end stage.
      return InstallerFailed(outcome.notStarted, true);
    case InstallerOutcome::TimedOut:
      // The installer is left running, but this attempt is over: the bar stops creeping.
      view_.SetupDone(true);
      FlowErrorEvent(flow::FlowError::InstallTimedOut);
      reports_.Funnel("Installing", 0, "CoreFuncEnd");
      LOG(INFO) << " Cmd nWaitSeconds timed out: " << config_.InstallTimeout;
      view_.Post(flow::WM_SETUP_TIMEOUT);
      return -1;
    case InstallerOutcome::Finished:
      break;
  }
  // The end of the installer is no success by itself: its exit code, then the product's
  // program where it was told to install.
  LOG(INFO) << " Installer exit code: " << outcome.exitCode << " (" << InnoSetupExitMeaning(outcome.exitCode)
            << ")";
  // Any nonzero code fails: for example, 2 reports Installer_Exit_Code_2 and is logged as the user
  // cancelling the wizard.
  if (outcome.exitCode != 0) {
    SendInstallReport(config_.Downloader_id, "Installer_Exit_Code_" + std::to_string(outcome.exitCode),
                      config_.getQueryUrl(), url_);
    return InstallerFailed(InstallerFailure::ExitCode, true);
  }
  // An exit code of 0 still fails when no product program named Process_name is found in the
  // install directory.
  if (FuntionImpl::ProductExePath(paths_.installDir, true, config_.Process_name).empty()) {
    LOG(INFO) << " The installer ended with 0 but " << config_.Process_name << " is not in "
              << paths_.installDir;
    SendInstallReport(config_.Downloader_id, "Installer_No_Product", config_.getQueryUrl(), url_);
    return InstallerFailed(InstallerFailure::NoProduct, true);
  }

  reports_.Event("Other", "MInstallTime", WholeSeconds(ti));
  reports_.Funnel("Installing", 2, "ProgramFinsh");
  LOG(INFO) << " install Finished, nWaitSeconds: " << outcome.waits;
  view_.SetupDone(true);
  reports_.Event("Download", "6.ProgramFinsh", AttemptLabel());
  reports_.Funnel("Installing", 0, "CoreFuncEnd");
  reports_.Event("Other", "InstallTime", WholeSeconds(ti));
  if (!config_.Software_version.empty()) reports_.Event("Other", "ProductVersion", config_.Software_version);

  // Decides from the language, auto-run setting and start flag whether to open a product page,
  // restart this program, or start the product.
  const AfterInstall after = DecideAfterInstall(settings_.languageIndex, settings_.autoRun,
                                                settings_.needStartFlag, settings_.pageLabel);
  if (!after.productPage.empty()) {
    LOG(INFO) << " Open Url: " << after.productPage;
    int lastError = 0;
    shell_.Open(after.productPage, lastError);
  }
  install::WriteProductLanguage(config_.Downloader_id, settings_.languageIndex,
                                config_.Software_name);
  // A Windows product under wine reads wine's registry, not our store.
  if (FuntionImpl::RunnerUsesDriveForm(start.runner))
    WriteProductLanguageInRunner(start.runner, config_.Downloader_id, settings_.languageIndex,
                                 config_.Software_name);
  view_.Post(flow::WM_INSTALL_FINISHED);
  // Minutes since the download ended, floored to two decimals and then printed with one: 95
  // seconds gives 1.58, shown as 1.6.
  const double minutes = std::floor(Since(downloadEnded) / 1000.0 / 60.0 * 100.0) / 100.0;
  LOG(INFO) << " Install Totally Take " << Format("%.1f", minutes) << " minutes And Send To Server";

  // Both can run: the restart posts WM_CLOSE, and the product is still started if asked.
  if (after.restartProgram) RestartProgram(package);
  if (after.startProduct) view_.StartProduct();
  return 0;
}

// Waits two seconds and removes the package with its .xml and .db side files. It then releases the
// single-instance lock before starting this program again, so the new instance can take it, and
// finally closes this window.
void InstallAttempt::RestartProgram(const std::string& package) {
  // Automatic-run mode: a fresh instance takes over and this window closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  LOG(INFO) << " Force Exit 1";
  std::remove(package.c_str());
  LOG(INFO) << " Force Exit 2";
  std::remove((package + ".xml").c_str());
  LOG(INFO) << " Force Exit 3";
  std::remove((package + ".db").c_str());
  LOG(INFO) << " Force Exit 4";
  view_.ReleaseInstance();
  LOG(INFO) << " Force Exit 5";
  const std::string self = paths_.programPath;
  LOG(INFO) << " Force Exit 6";
  int lastError = 0;
  int shellResult = shell_.Open(self, lastError);
  LOG(INFO) << " Force Exit 7 error code = " << shellResult << ", " << lastError;
  view_.Post(uikit::WM_CLOSE);
  LOG(INFO) << " Force Exit 8";
}

int InstallAttempt::InstallerFailed(InstallerFailure why, bool installing) {
  // The failure page without the time-out's box: what went wrong is the flow error's
  // label and the log's line. The installer's part is over as after an installation, so
  // the installing progress stops creeping (a refusal before the start finds it stopped).
  view_.SetupDone(true);
  // The flow error comes from the reason's row. The reason itself is WM_INSTALL_FAILED's wParam,
  // so the window can look up the same row.
  FlowErrorEvent(InstallerFailureOf(why).flowError);
  if (installing) reports_.Funnel("Installing", 0, "CoreFuncEnd");
  view_.Post(flow::WM_INSTALL_FAILED, static_cast<uintptr_t>(why));
  return -1;
}

void InstallAttempt::FlowErrorEvent(flow::FlowError error) {
  // Every flow failure goes out under the same category and action, with the error's label as its
  // value.
  reports_.Event("Other", "FlowError", flow::FlowErrorLabel(error));
}

}  // namespace install
