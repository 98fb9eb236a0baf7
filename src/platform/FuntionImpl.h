// Helpers callable from any thread. Each area declares its own group of FuntionImpl
// functions in its own header; this one holds the settings-file switches (read from the
// file beside the program, which tests may move with platform::OverrideProgramPath) and
// the address tests.
#pragma once
#include <string>

namespace FuntionImpl {

// The settings file beside the program.
std::string DownloaderCfgPath();
// True when "qv_downloader.cfg" exists beside the program.
bool HasDownloaderCfg();
// True when the settings file exists and "AutoRun" in section "Settings" is exactly 1.
// The file is read anew on every call.
bool IsAutoRun();

// An address on a CDN or the maker's download host: it contains "cdn." or "dl.".
bool IsCdnUrl(const std::string& url);
// Empty, or ends in ".exe": the download is an installer to run, not a package to save.
bool IsInstallerUrl(const std::string& url);

}  // namespace FuntionImpl
