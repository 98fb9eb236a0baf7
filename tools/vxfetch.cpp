// vxfetch: the download half of an installation, run from the command line with the
// configuration that a copy of the program carries. Used by the demo, and handy for
// checking a deployment's services before shipping a copy:
//
//   vxfetch PROGRAM OUT-FOLDER
//
// It reads PROGRAM's package and settings (and the qv_downloader.cfg beside PROGRAM),
// asks the download-information service, falls back to the embedded configuration,
// chooses the address, downloads the installer into OUT-FOLDER with the supervised
// engine, checks its MD5 and its signature, and prints what happened. The diagnostic
// log goes to standard output. Exit status 0 when the installer is ready to run.
#include <curl/curl.h>
#include <fcntl.h>

#include <cstdio>
#include <string>

#include "config/Configure.h"
#include "package/DeploymentSettings.h"
#include "log/DiagnosticLog.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadSource.h"
#include "system/SignatureVerify.h"
#include "package/EmbeddedPackage.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "uikit/Page.h"
#include "package/SkinPackage.h"

namespace {

std::string FileName(const std::string& url) {
  size_t slash = url.rfind('/');
  std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
  size_t query = name.find_first_of("?#");
  if (query != std::string::npos) name.erase(query);
  // Never let an address choose where the file lands.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    name = "installer.exe";
  return name;
}

int Fail(const char* what) {
  std::printf("vxfetch: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vxfetch PROGRAM OUT-FOLDER\n");
    return 2;
  }
  const std::string program = argv[1], out = argv[2];
  std::string zip;
  if (!package::ReadEmbeddedPackage(program, zip) || !package::SkinPackage::Process().Open(zip))
    return Fail("the program carries no readable package");
  // Its settings file and relative setting paths are looked up beside that program.
  platform::OverrideProgramPath(program);
  package::deployment::Reload();
  if (!platform::CreateDirectories(out)) return Fail("cannot create the output folder");
  diaglog::Configure(out + "/vxfetch.log", true);
  curl_global_init(CURL_GLOBAL_ALL);

  uikit::Page page;
  if (!page.Load("InstallMainWnd.xml")) return Fail("the package has no main page");
  config::CConfigure config(page.ReadLabelInt("Downloader_id"), page.ReadLabelInt("Language_id"),
                            page.ReadLabelInt("Site_id"));
  config.loadFromPage(page, false);
  config.getDownloadInfoXml(true);
  config.parseDownloadInfo();
  if (config.ConfigState != config::CConfigure::StateLoaded) config.loadFromPage(page, true);
  config.printContent();

  std::string url = download::ChooseRemotePath(config.RemotePaths, 1, config.Software_name);
  if (url.empty()) return Fail("no usable download address");
  std::string local = out + "/" + FileName(url);
  std::string cdnReport;
  int lastPercent = -1;
  const int result = static_cast<int>(download::CDownLoadImpl::SuperDownloadInstaller(
      url, local, cdnReport, [&lastPercent](int64_t done, int64_t size) {
        int percent = size > 0 ? static_cast<int>(done * 100 / size) : 0;
        if (percent / 10 != lastPercent / 10) std::printf("progress: %d%%\n", percent);
        lastPercent = percent;
      }));
  std::printf("download: result %d, CDN report \"%s\"\n", result, cdnReport.c_str());
  if (result != 1) return Fail("the download failed");

  bool md5 = download::CDownLoadImpl::checkMD5(local, config.Md5, config.Md5_extra,
                                               config.Software_version);
  std::printf("md5: %s\n", md5 ? "matches" : "does not match");
  // Through a descriptor, as the installation holds the file it checks.
  platform::UniqueFd held(open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  bool signature = FuntionImpl::VerifyEmbeddedSignature(local, held.get());
  std::printf("signature: %s\n", signature ? "verified" : "not verified");
  curl_global_cleanup();
  if (!md5 || !signature) return Fail("the installer must not be run");
  std::printf("ready: %s\n", local.c_str());
  return 0;
}
