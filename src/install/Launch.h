// Starting the installed product, and finding its program after the installation.
#pragma once
#include <string>

namespace FuntionImpl {

// Starts the product from its quoted program path ("\"/opt/Vexlor/X/x.exe\""). Launch
// mode non-zero: this process starts it directly, in the program's folder (a Windows
// program through the runner); zero: it is started the way the file manager starts
// programs, with the desktop user's rights. 0 when the start was handed over, -1 when
// it failed; the failure is then logged and reported as ("Other", "StartWindowError",
// the error code).
int StartTargetMainExe(const std::string& quotedPath, int launchMode);

// The folder of the quoted program path: from its second character up to and
// including its last separator; empty when it has none.
std::string LaunchFolderOf(const std::string& quotedPath);

// The product's program: `installDir` (surrounding blanks removed) + '/' + the process
// name when that file exists, else the first file of that name below the folder. Empty
// when the configuration is not loaded.
std::string ProductExePath(const std::string& installDir, bool configLoaded,
                           const std::string& processName);

// Searches the sub-folders of `folder` (which ends with '/'), depth first, for
// `fileName`; the full path of the first hit, or empty. Links to folders are not
// followed, so a loop of links cannot trap the search.
std::string FindFileInSubfolders(const std::string& folder, const std::string& fileName);

}  // namespace FuntionImpl
