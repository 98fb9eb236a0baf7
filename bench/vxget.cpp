// vxget URL OUTFILE [LOGFILE]: one supervised download with the installer's engine, as
// the install worker runs it. The diagnostic log goes to LOGFILE (default OUTFILE.log),
// like the program's own log; the exit status is 0 on success, else the result code.
//
// The program creates its usage log at start-up, long before a download; created on the
// download's first usage event instead, its set-up (it reads the program file for the
// version) would land inside the download. So it is created here at start, on a thread of
// its own while the download begins, as close to the program as one process gets; its
// time still counts in this process's wall and processor time.
#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <thread>

#include "log/DiagnosticLog.h"
#include "download/DownLoadImpl.h"
#include "report/SingleUserLog.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vxget URL OUTFILE [LOGFILE]\n");
    return 2;
  }
  const std::string out = argv[2];
  diaglog::Configure(argc > 3 ? argv[3] : out + ".log", false);
  curl_global_init(CURL_GLOBAL_ALL);
  std::thread startUsageLog([] { report::CSingleUserLog::Instance(); });
  std::string cdnReport;
  const int result = static_cast<int>(
      download::CDownLoadImpl::SuperDownloadFile(argv[1], out, cdnReport, nullptr));
  startUsageLog.join();
  curl_global_cleanup();
  std::printf("result %d\n", result);
  return result == 1 ? 0 : result;
}
