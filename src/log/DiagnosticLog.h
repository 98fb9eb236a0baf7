// The per-run diagnostic log, written through easylogging++'s logger "default".
#pragma once
#include <string>

#include "easylogging++.h"

namespace diaglog {

extern const char kLineFormat[];  // "%datetime--[Thread](%thread) %msg"

// Configures the logger "default" from the library's defaults: the information level
// with the program's line shape, to standard output when `toStdout`, and to the file;
// a crash from then on leaves its line there too (CrashLog.h).
void Configure(const std::string& filePath, bool toStdout = true);

// The folder of the log (and of alternate packages): the temporary folder, or the
// desktop in package mode, plus the work-folder name taken from the extra address
// (else the software name). The temporary folder already ends in '/', so that base
// gives a doubled separator.
std::string LogFolder(const std::string& extraDownloadUrl, const std::string& softwareName);

// "%.4d%.2d%.2d%.2d%.2d%.2d%.3d" of the local time now.
std::string StartTimestamp();

// The log file's name: the extra address's file part up to its last ".", "_", the
// timestamp, ".log".
std::string LogFileName(const std::string& extraDownloadUrl, const std::string& timestamp);

}  // namespace diaglog
