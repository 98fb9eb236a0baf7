/*
 * Shares one configuration record across a window's threads, using a mutex and an atomic flag.
 * Start builds the record and must be called before any other member, because every other member
 * dereferences it. A background question works on a copy and commits it only if
 * ChooseForInstallation has not yet set the flag.
 */
#include "install/SharedConfiguration.h"

#include "install/AttemptStages.h"
#include "log/DiagnosticLog.h"
#include "uikit/Page.h"

namespace install {

void SharedConfiguration::Start(int downloaderId, int languageId, int siteId, const uikit::Page& page,
                                const VersionFn& version) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A new record starts a new round: later answers from the settings question may be taken over
  // again.
  installationBegun_ = false;
  record_ = std::make_unique<config::CConfigure>(downloaderId, languageId, siteId);
  record_->loadFromPage(page, false);
  if (version) version(record_->Software_version);
}

config::CConfigure SharedConfiguration::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return *record_;
}

bool SharedConfiguration::AskBesideSettings(AttemptReports& reports, const VersionFn& version) {
  config::CConfigure answer = Snapshot();
  // The slow question to the service runs on the copy without the lock, so window reads and the
  // installation are not blocked while it waits.
  AskDownloadInfo(answer, false, reports);
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the lock, so an answer cannot overwrite a choice made after the flag was set.
  if (installationBegun_) {
    LOG(INFO) << " GetDownloaderInfo(Async) abandon";
    return false;
  }
  answer.parseDownloadInfo();
  *record_ = answer;
  if (version) version(answer.Software_version);
  return true;
}

config::CConfigure SharedConfiguration::ChooseForInstallation(const uikit::Page& page, AttemptReports& reports,
                                                              const VersionFn& version) {
  // The flag before the lock: a question taking its answer over just now is waited for,
  // every later one sees the flag.
  installationBegun_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  ChooseConfiguration(*record_, page, reports);
  if (version) version(record_->Software_version);
  return *record_;
}

void SharedConfiguration::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the state changes; the other fields stay as they were until the next load.
  record_->ConfigState = config::CConfigure::StateNotLoaded;
}

}  // namespace install
