#include "log/DiagnosticLog.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "log/CrashLog.h"
#include "platform/FuntionImpl.h"
#include "platform/Paths.h"

INITIALIZE_EASYLOGGINGPP

namespace diaglog {

const char kLineFormat[] = "%datetime--[Thread](%thread) %msg";

void Configure(const std::string& filePath, bool toStdout) {
  el::Configurations conf;
  conf.setToDefault();
  conf.set(el::Level::Info, el::ConfigurationType::Format, kLineFormat);
  conf.set(el::Level::Info, el::ConfigurationType::Enabled, "true");
  conf.set(el::Level::Info, el::ConfigurationType::ToStandardOutput, toStdout ? "true" : "false");
  conf.set(el::Level::Info, el::ConfigurationType::ToFile, "true");
  conf.set(el::Level::Info, el::ConfigurationType::Filename, filePath);
  el::Loggers::reconfigureLogger("default", conf);
  // The crash handler writes its line to the same file, through a descriptor of its own.
  SetCrashLogTarget(filePath, toStdout);
}

std::string LogFolder(const std::string& extraDownloadUrl, const std::string& softwareName) {
  std::string base = FuntionImpl::IsInstallerUrl(extraDownloadUrl) ? platform::TempFolder()
                                                                     : platform::DesktopFolder();
  // The software name stands in only when a mark is missing; an address like ".../.exe"
  // names the folder with the empty text between the marks.
  return base + "/" + platform::NameInAddress(extraDownloadUrl, softwareName);
}

std::string StartTimestamp() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm lt;
  localtime_r(&tv.tv_sec, &lt);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", lt.tm_year + 1900, lt.tm_mon + 1,
                lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(tv.tv_usec / 1000));
  return buf;
}

std::string LogFileName(const std::string& extraDownloadUrl, const std::string& timestamp) {
  std::string file = platform::FileNameOf(extraDownloadUrl);
  size_t dot = file.rfind('.');
  if (dot != std::string::npos) file.erase(dot);
  return file + "_" + timestamp + ".log";
}

}  // namespace diaglog
