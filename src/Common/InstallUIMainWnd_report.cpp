#include <cstdio>

#include "Common/InstallUIMainWnd.h"
#include "report/SingleUserLog.h"
#include "system/SystemInfo.h"

namespace {

// Where the first start on this computer is remembered.
const char kFirstStartKey[] = "SOFTWARE\\Quorvelane\\Downloader2.5.0";

}  // namespace

void InstallUIMainWnd::ReportWindowStart(int screenWidth, int screenHeight) {
  CSingleUserLog* log = CSingleUserLog::Instance();
  log->AddUserLog("CrashRate", "Start", "", false);
  log->AddUserLog_funnel("Keypoint", "null", 0, "CorePublicModule", "Start", "null", false, false);

  if (FuntionImpl::ReadMachineString(kFirstStartKey, "GA_PC").empty()) {
    float version = 0;
    std::string os = FuntionImpl::GetOsNameAndVersion(version) +
                     (FuntionImpl::IsWow64() ? " 64bit" : " 32bit");
    log->AddUserLog("PC", "SysOS", os.c_str(), false);
    log->AddUserLog("PC", "SysLanguage", FuntionImpl::UiLanguageName().c_str(), false);
    char resolution[32];
    std::snprintf(resolution, sizeof(resolution), "%d*%d", screenWidth, screenHeight);
    log->AddUserLog("PC", "SysScreenResolution", resolution, false);
    FuntionImpl::WriteMachineString(kFirstStartKey, "GA_PC", "1");
  }

  log->AddUserLog("Download", "1.Launch", "", false);
  for (auto step : {std::make_pair("CoreFuncStart", 0), std::make_pair("Launch", 1),
                    std::make_pair("CoreFuncEnd", 0)})
    log->AddUserLog_funnel("CoreFuncEvent", "BeforeDownload", step.second, "Download", step.first,
                           "null", false, false);
}
