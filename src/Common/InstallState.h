// What the main window's thread shares with the threads that work for it: the install
// worker, the two server checks and the reporting threads that read the window's facts.
// One lock guards all of it; each operation takes it once, so a reader sees a value whole
// (a string, or several fields through Read()). Everything else of the window belongs to
// its own thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "flow/FlowCatalogue.h"

namespace common {

class InstallState {
 public:
  struct Values {
    // The progress bar: moved by the worker and by the window's creeping timers, drawn and
    // read for the close point on the window's thread.
    int progress = 0;
    // A "Try again" attempt has been started (window); the attempt and its reports read it.
    bool retry = false;
    // The cross-end check (its own thread) may clear it; the install worker and the
    // funnel documents (reporting threads) read it.
    bool crossEndOk = true;
    // The product is being started, from the Start click or by the worker; the close
    // point reads it.
    bool starting = false;
    // The package size the first attempt learnt (worker); later attempts keep it.
    int64_t packageSize = 0;
    // The worker has ended the checks, or the installer: the window's timers stop
    // creeping the progress.
    bool checksDone = false;
    bool setupDone = false;
    // How a close request is confirmed (a flow::EnumMsgType): MsgCancel asks, MsgFinish
    // closes without asking. The window sets it; a box's reaction reads it again.
    int closeKind = flow::MsgCancel;
    // The settings page's language (window); read by the reporting threads.
    int languageIndex = 0;
    // The address the worker chose, and where it downloads the package: the window
    // removes a failed download and starts a saved package from there.
    std::string urlUsed;
    std::string packagePath;
    // The starting window the worker asked for, shown on the window's thread.
    std::string startingProgram;
    int startingGifDuration = 0;
  };

  // Every value at once.
  Values Read() const;

  // The window's initialisation: no retry yet, no address, the cross-end token travels.
  void StartOver();

  int Progress() const;
  // Clamps to 0..100 and returns the value stored.
  int SetProgress(int value);

  bool IsRetry() const;
  // The user asked to try again; returns whether the attempt before was a retry already.
  bool RetryAsked();

  bool CrossEndOk() const;
  void CrossEndRefused();

  bool IsStarting() const;
  void SetStarting(bool starting);

  // The first size noted stays; false when one was noted already.
  bool NotePackageSize(int64_t size);
  int64_t PackageSize() const;

  // A new attempt's progress: neither the checks nor the installer have ended.
  void AttemptStarted();
  void ChecksDone(bool done);
  void SetupDone(bool done);
  bool AreChecksDone() const;
  bool IsSetupDone() const;

  int CloseKind() const;
  void SetCloseKind(int kind);

  int LanguageIndex() const;
  void SetLanguageIndex(int index);

  std::string UrlUsed() const;
  void SetUrlUsed(const std::string& url);
  std::string PackagePath() const;
  void SetPackagePath(const std::string& path);

  // The worker asks for the starting window; the window's thread takes the request.
  void AskStartingWindow(const std::string& quotedProgram, int gifDuration);
  std::pair<std::string, int> StartingWindow() const;

 private:
  mutable std::mutex mutex_;
  Values values_;
};

}  // namespace common
