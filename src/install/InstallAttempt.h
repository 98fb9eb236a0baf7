// One install attempt, from a loaded configuration to a running product: the address,
// the download with its retries, the checks, the installer's run and what follows it.
// It runs on a thread of its own and reaches everything it uses through what it was
// built with; the window learns of each step through InstallAttemptView.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "config/Configure.h"
#include "download/DownLoadImpl.h"
#include "flow/FlowCatalogue.h"
#include "install/AttemptReports.h"
#include "install/Failures.h"
#include "net/ProxyCredentials.h"

namespace FuntionImpl {
class IShell;
}

namespace install {

// What an attempt tells the window, called on the attempt's thread.
class InstallAttemptView {
 public:
  virtual ~InstallAttemptView() = default;
  // A step of the attempt: one of the window messages of flow/FlowCatalogue.h, posted to the
  // window's loop.
  virtual void Post(uint32_t msg, uintptr_t wParam = 0) = 0;
  // The download's share of the progress bar, 0 to 80.
  virtual void Progress(int percent) = 0;
  // The package's size as the download first learnt it; true the first time in this
  // window (its size event goes out once).
  virtual bool NotePackageSize(int64_t size) = 0;
  virtual int64_t PackageSize() const = 0;
  // The address downloaded from, for the exception reports and the close events.
  virtual void AddressChosen(const std::string& url) = 0;
  // Where the package is downloaded to (the work folder, or in package mode the folder
  // it is saved in): the only place the window may clear a download.
  virtual void PackageChosen(const std::string& path) = 0;
  // No usable address: the window's record goes back to not loaded, so that the next
  // attempt asks the service again.
  virtual void ForgetConfiguration() = 0;
  // The checks, then the installer, have ended: the window's creeping progress stops.
  // SetupDone(true) comes on every end of the installer's part, installed or not (an exit
  // code, no product, a failed start, a refusal, the time-out).
  virtual void ChecksDone(bool done) = 0;
  virtual void SetupDone(bool done) = 0;
  // Automatic-run mode: the single-instance lock goes before a fresh instance starts.
  virtual void ReleaseInstance() = 0;
  // The product starts as if the user had clicked Start.
  virtual void StartProduct() = 0;
  // The proxy refused the credentials the download offered it: asks the user for a user
  // name and password, waiting for the answer (`again`: those typed before were refused
  // too). False when the user cancels, or no one can be asked.
  virtual bool AskProxyCredentials(bool again, net::ProxyCredentials& typed) { return false; }
};

// The download engine as the attempt uses it; the process's engine by default.
struct AttemptDownloader {
  std::function<download::EnumErrorCode(const std::string& url, const std::string& path,
                                        std::string& cdnReport,
                                        const download::DownloadProgressFn& onProgress,
                                        download::DownloadEvents* events)>
      download = &download::CDownLoadImpl::SuperDownloadInstaller;
  std::function<bool(const std::string& path, const std::string& md5, const std::string& md5Extra,
                     const std::string& version)>
      checkMd5 = &download::CDownLoadImpl::checkMD5;
};

// Where the attempt's files go.
struct AttemptPaths {
  std::string tempFolder;       // the user's private temporary folder, ends with '/'
  std::string workFolderName;   // the work folder below it, made by the attempt
  std::string packageFolder;    // where a package-only download is saved
  std::string packageName;      // the package's file name
  std::string installDir;       // as chosen on the settings page
  std::string programPath;      // this program
};

// The window's values the attempt reads, taken when it starts.
struct AttemptSettings {
  bool retry = false;            // a "Try again" attempt
  int languageIndex = 0;
  int windowDownloaderId = 0;    // the start-up's downloader id
  int needStartFlag = 0;
  bool crossEndOk = true;
  bool autoRun = false;
  float osVersion = 10.0f;
  uint32_t startTick = 0;        // when the attempt began (platform::TickCount)
  // The page's hidden labels, by name.
  std::function<std::string(const std::string&)> pageLabel;
};

class InstallAttempt {
 public:
  // `config` is a snapshot of a record the configuration choice has loaded (or failed
  // to). `shell` opens pages and starts this program again.
  InstallAttempt(config::CConfigure config, AttemptPaths paths, AttemptSettings settings,
                 InstallAttemptView& view, AttemptReports& reports, AttemptDownloader downloader,
                 FuntionImpl::IShell& shell);

  // Runs the attempt: 0 installed, 1 package saved, -1 failed (the window was told).
  int Run();

  // The package's full path: the work folder for an installer, else the package folder.
  std::string PackagePath() const;
  // The work folder once Run has made it (the temporary folder + its name + '/').
  const std::string& WorkFolder() const { return workFolder_; }

 private:
  download::EnumErrorCode Download(const std::string& url, const std::string& package,
                                   uint32_t started);
  // One download try; a proxy that refuses the credentials has the user asked for others
  // (twice in a download at most), each answer tried at once.
  download::EnumErrorCode DownloadTry(const std::string& url, const std::string& package,
                                      const download::DownloadProgressFn& onProgress,
                                      download::DownloadEvents* events);
  int VerifyAndInstall(const std::string& package, uint32_t downloadEnded);
  void RestartProgram(const std::string& package);
  // Ends the attempt on an installer that was refused, did not start or installed
  // nothing; `installing` once the installing funnel has begun.
  int InstallerFailed(InstallerFailure why, bool installing);
  // Reports a failure on the flow with its label.
  void FlowErrorEvent(flow::FlowError error);
  const char* AttemptLabel() const { return settings_.retry ? "Retry" : "First"; }

  config::CConfigure config_;
  AttemptPaths paths_;
  AttemptSettings settings_;
  InstallAttemptView& view_;
  AttemptReports& reports_;
  AttemptDownloader downloader_;
  FuntionImpl::IShell& shell_;
  std::string workFolder_;
  std::string url_;
  int proxyAsks_ = 0;  // times this download asked the user for proxy credentials
};

}  // namespace install
