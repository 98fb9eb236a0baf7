// The process entry of the installer and the process-wide values it sets.
#pragma once
#include <string>

namespace common {

// Runs the whole program for the given command line; always returns 0.
int wWinMain(const std::string& commandLine);

// The main window's class name: "QV_UI_Frame_" + the downloader id, or empty when the
// embedded configuration has no downloader id (the window then uses "QV_UI_Frame").
const std::string& MainWindowClassName();

// True when the downloader id is 277 or 278.
bool IsKitDownloader();
bool KitFlagFor(int downloaderId);

// The single-instance mutex. The install worker of an automatic run releases and
// closes it itself before it asks the window to close; the exit then leaves it alone.
void ReleaseSingleInstanceMutex();
bool SingleInstanceMutexClosed();

// The work folder from the start-up download address: the temporary folder, a separator
// and the text between the address's last "/" and the first "." after it (a doubled
// separator, as the temporary folder ends in one), or the temporary folder itself when
// either mark is missing. `create` tells whether a folder is to be made.
std::string WorkFolderFor(const std::string& tempFolder, const std::string& startupUrl,
                          bool& create);

}  // namespace common
