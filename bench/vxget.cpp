// vxget URL OUTFILE [LOGFILE]: one supervised download with the installer's engine, as
// the install worker runs it. The diagnostic log goes to LOGFILE (default OUTFILE.log),
// like the program's own log; the exit status is 0 on success, else the result code.
//
// vxget --verify MD5 ANCHORS.pem URL OUTFILE [LOGFILE]: the download half of an
// installation without the service query: the download as the install worker runs it
// for an installer (its digests computed while it downloads), then the MD5 against MD5
// and the signature through the held file, trusting the roots in ANCHORS.pem alone.
// Prints the verdicts and the seconds from the download's return to the last verdict;
// exit status 0 when both checks pass.
//
// The program creates its usage log at start-up, long before a download; created on the
// download's first usage event instead, its set-up (it reads the program file for the
// version) would land inside the download. So it is created here at start, on a thread of
// its own while the download begins, as close to the program as one process gets; its
// time still counts in this process's wall and processor time.
#include <curl/curl.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "download/DownLoadImpl.h"
#include "log/DiagnosticLog.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "report/SingleUserLog.h"
#include "system/SignatureVerify.h"

int main(int argc, char** argv) {
  const bool verify = argc > 1 && std::strcmp(argv[1], "--verify") == 0;
  const int first = verify ? 4 : 1;  // the URL's index
  if (argc < first + 2 || argc > first + 3) {
    std::fprintf(stderr,
                 "usage: vxget URL OUTFILE [LOGFILE]\n"
                 "       vxget --verify MD5 ANCHORS.pem URL OUTFILE [LOGFILE]\n");
    return 2;
  }
  const std::string url = argv[first], out = argv[first + 1];
  platform::TrustConfig trust;
  if (verify) {
    trust.useSystemStore = false;
    if (!platform::ReadFile(argv[3], trust.extraAnchorsPem)) {
      std::fprintf(stderr, "vxget: cannot read %s\n", argv[3]);
      return 2;
    }
  }
  diaglog::Configure(argc > first + 2 ? argv[first + 2] : out + ".log", false);
  curl_global_init(CURL_GLOBAL_ALL);
  std::thread startUsageLog([] { report::CSingleUserLog::Instance(); });
  std::string cdnReport;
  const int result = static_cast<int>(
      verify ? download::CDownLoadImpl::SuperDownloadInstaller(url, out, cdnReport, nullptr)
             : download::CDownLoadImpl::SuperDownloadFile(url, out, cdnReport, nullptr));
  int status = result == 1 ? 0 : result;
  if (verify && result == 1) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool md5 = download::CDownLoadImpl::checkMD5(out, argv[2], "", "bench");
    platform::UniqueFd held(open(out.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const bool signature = held && FuntionImpl::VerifyHeldFile(held.get(), trust).code == 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("md5 %s, signature %s, checks after the download %.3f s\n", md5 ? "matches" : "differs",
                signature ? "verified" : "refused", seconds);
    if (!md5 || !signature) status = 1;
  }
  startUsageLog.join();
  curl_global_cleanup();
  std::printf("result %d\n", result);
  return status;
}
