// The configuration record one window shares between its threads: the settings page's
// question to the download-information service (on a thread of its own), the window's
// own reads and the installation's configuration choice (on the install worker). The
// installation's choice wins: once it has begun, a late answer of the settings page's
// question is dropped.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "config/Configure.h"
#include "install/AttemptReports.h"

namespace uikit {
class Page;
}  // namespace uikit

namespace install {

class SharedConfiguration {
 public:
  // Told the product version after each change of the record, under the record's lock,
  // by the thread that changed it.
  using VersionFn = std::function<void(const std::string& version)>;

  // A fresh record for the ids, filled from the page's hidden labels (not as the
  // source); no installation has begun.
  void Start(int downloaderId, int languageId, int siteId, const uikit::Page& page, const VersionFn& version);

  // A copy taken under the lock.
  config::CConfigure Snapshot() const;
  // The record itself, null before Start. Until the settings page's question has ended
  // or an installation has begun, that question may take its answer over it.
  config::CConfigure* Record() const { return record_.get(); }

  // The settings page's question: asked on a copy, so that the installation never sees
  // a half-written record, and taken over only while no installation has begun (else
  // logged " GetDownloaderInfo(Async) abandon"). True when the answer was taken over.
  bool AskBesideSettings(AttemptReports& reports, const VersionFn& version);

  // The configuration choice of an installation (ChooseConfiguration) on the shared
  // record, under its lock; from its start a late answer of the settings page's
  // question is dropped. Returns the record the attempt works from.
  config::CConfigure ChooseForInstallation(const uikit::Page& page, AttemptReports& reports,
                                           const VersionFn& version);

  // No usable address: the record goes back to not loaded, so that the next attempt
  // asks the service again.
  void Forget();

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<config::CConfigure> record_;
  std::atomic<bool> installationBegun_{false};
};

}  // namespace install
