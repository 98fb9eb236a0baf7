/*
 * The constructor builds the site in order and stops at the first failure, with its reason in
 * error_. It starts the simulator, signs a minimal PE with the test signer and serves the signed
 * bytes. It answers the download information with that file's MD5 and this site's process name,
 * copies the native test installer as the runner, and builds the vxpack arguments from all of
 * these. Every step needs what the earlier ones produced.
 */
#include "InstallerSite.h"

#include <unistd.h>

#include "PeFixture.h"
#include "TestUtil.h"
#include "download/DownLoadImpl.h"
#include "winprogs/TestPrograms.h"

namespace testutil {

const char InstallerSite::kInstallerPath[] = "/downloads/extra/VexlorScreenRecorder_setup.exe";

// The process id in the name keeps the products of tests run in different processes apart.
InstallerSite::InstallerSite() : productName_("VexlorSiteProduct" + std::to_string(getpid()) + ".exe") {
  if (!sim_.Start()) {
    error_ = "the simulator did not start";
    return;
  }
  winprogs::Signer signer;
  if (!signer.Ok()) {
    error_ = "no signer";
    return;
  }
  const std::string work = MakeTempDir("site");
  WriteAll(work + "/unsigned.exe", pefixture::MinimalPe(64 * 1024));
  std::string log;
  if (!signer.SignCopy(work + "/unsigned.exe", work + "/signed.exe", &log)) {
    error_ = "signing failed: " + log;
    return;
  }
  sim_.AddFile(kInstallerPath, ReadAll(work + "/signed.exe"));
  // The MD5 is taken from the same signed file that is served, so the download information matches
  // the served bytes.
  sim_.SetDownloadInfo(
      std::string("<Downloader><Downloader_id>168</Downloader_id><Site_id>74</Site_id>") +
      "<Software_name>Vexlor Screen Recorder</Software_name>"
      "<Software_version>1.0.0.0</Software_version>"
      "<Process_name>" + productName_ + "</Process_name>"
      "<Download_url>" +
      sim_.HttpUrl("/dl.recorder/cdn.exe") +
      "</Download_url>"
      "<Extra_download_url>" +
      sim_.HttpUrl(kInstallerPath) +
      "</Extra_download_url>"
      "<Md5>" +
      download::CDownLoadImpl::FileMd5(work + "/signed.exe") + "</Md5></Downloader>");
  const std::string runner = work + "/setup-runner";
  if (!winprogs::CopyProgram(winprogs::NativeInstaller(), runner)) {
    error_ = "no native test installer";
    return;
  }
  WriteAll(runner + ".product-name", productName_);
  // Both download URLs point at this simulator, and the signer's CA and publisher key are added so
  // the signed installer's signature is checked against them.
  pack_ = {"--config",  "Download_url=" + sim_.HttpUrl("/dl.recorder/cdn.exe"),
           "--config",  std::string("Extra_download_url=") + sim_.HttpUrl(kInstallerPath),
           "--setting", "Signature.ExtraAnchors=" + signer.CaPath(),
           "--setting", "Signature.PublisherKeys=" + signer.PublisherKey(),
           "--setting", "Installer.Runner=" + runner};
  // Every regional download-information and cross-end address points at this simulator, so each of
  // the three variants reaches it.
  for (const char* key : {"DownloadInfo.com", "DownloadInfo.cn", "DownloadInfo.test"})
    pack_.insert(pack_.end(), {"--setting", std::string(key) + "=" + sim_.HttpUrl("")});
  for (const char* key : {"CrossEnd.com", "CrossEnd.cn", "CrossEnd.test"})
    pack_.insert(pack_.end(), {"--setting", std::string(key) + "=" + sim_.HttpUrl("/cross/")});
}

}  // namespace testutil
