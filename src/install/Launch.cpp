/*
 * Starts the installed product and finds its program file after the installation.
 * StartTargetMainExe either starts the quoted path detached in its own folder or hands it to the
 * file manager, and reports any failure code to the single-user log. ProductExePath looks in the
 * install folder first and only then falls back to the recursive FindFileInSubfolders.
 */
#include "install/Launch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "log/DiagnosticLog.h"
#include "platform/Text.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "report/SingleUserLog.h"
#include "system/Shell.h"

namespace FuntionImpl {

namespace {

void ReportStartError(int code) {
  report::CSingleUserLog::Instance()->AddUserLog("Other", "StartWindowError",
                                                 std::to_string(code).c_str(), false);
}

bool IsDirectoryEntry(const std::string& parent, const dirent* entry) {
  // d_type spares a stat per entry. Filesystems that report DT_UNKNOWN fall back to lstat, which
  // also keeps links to folders from counting as folders.
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st;
  return lstat((parent + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string LaunchFolderOf(const std::string& quotedPath) {
  size_t slash = quotedPath.rfind('/');
  // Index 0 is taken as the opening quote. For "\"/opt/X/x.exe\"" the last slash is at 7, and
  // substr(1, 7) gives "/opt/X/". A separator only at index 0 yields no folder.
  if (slash == std::string::npos || slash < 1) return std::string();
  return quotedPath.substr(1, slash);
}

int StartTargetMainExe(const std::string& quotedPath, int launchMode) {
  if (launchMode != 0) {
    std::string path = quotedPath;
    // Quotes are stripped only when both ends carry one, so an unquoted path is used as given in
    // this mode.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
      path = path.substr(1, path.size() - 2);
    int code = StartProgramDetached(path, LaunchFolderOf(quotedPath), false);
    if (code != 0) {
      char text[64];
      std::snprintf(text, sizeof(text), "CreateProcess failed3 (%d)", code);
      LOG(INFO) << text;
      ReportStartError(code);
      return -1;
    }
    return 0;
  }

  // Here the first and last characters are dropped without checking them. Anything shorter than
  // two characters becomes empty and fails below with code 2.
  std::string path = quotedPath.size() >= 2 ? quotedPath.substr(1, quotedPath.size() - 2)
                                            : std::string();
  if (path.empty() || !platform::FileExists(path)) {
    LOG(INFO) << " CreateProcess failed1 (" << 2 << ")";
    ReportStartError(2);
    return -1;
  }
  int lastError = 0;
  // The file manager gets the quoted form, not the stripped path checked above.
  Shell().StartThroughFileManager(quotedPath, lastError);
  // The last error alone decides, as the shell's own result did not.
  if (lastError != 0) {
    LOG(INFO) << " CreateProcess failed2 (" << lastError << ")";
    ReportStartError(lastError);
    return -1;
  }
  return 0;
}

std::string ProductExePath(const std::string& installDir, bool configLoaded,
                           const std::string& processName) {
  std::string dir = installDir;
  if (!dir.empty()) dir = platform::Trim(dir);
  dir += '/';
  if (!configLoaded) return std::string();
  std::string candidate = dir + processName;
  if (platform::FileExists(candidate)) return candidate;
  // Runs only when the program is not directly in the install folder.
  return FindFileInSubfolders(dir, processName);
}

std::string FindFileInSubfolders(const std::string& folder, const std::string& fileName) {
  platform::OwnedDir dir(opendir(folder.c_str()));
  if (!dir) return std::string();
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!IsDirectoryEntry(folder, entry)) continue;
    const std::string sub = folder + name + "/";
    // Each sub-folder is checked for a direct hit before the search descends into it. readdir's
    // order decides which sub-folder wins when several hold the name.
    if (platform::FileExists(sub + fileName)) return sub + fileName;
    std::string found = FindFileInSubfolders(sub, fileName);
    if (!found.empty()) return found;
  }
  return std::string();
}

}  // namespace FuntionImpl
