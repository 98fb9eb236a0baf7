// Finding and stopping the processes that run a given program file.
#pragma once
#include <sys/types.h>

#include <string>

namespace FuntionImpl {

// The program file a process runs, from /proc: its executable, or, for a process of the
// runner for Windows executables (wine), the Windows program it runs, found back on the
// Linux side. False when the process is gone or not ours to inspect.
bool ProcessProgramPath(pid_t pid, std::string& path);

// Looks for processes that run `path`: their program's file name (lower-cased) equals
// the path's, and their full path (lower-cased) equals the path's; with
// `includeInstallerCopy`, also programs named like the file with "tmp" in place of its
// last three characters (the copy an installer runs itself from), and any namesake whose
// path contains ".tmp". This process is never one of them. With `kill` each match is
// stopped. Without `includeInstallerCopy` the search ends at the first match.
// Returns the process id of the last match, -1 when none, -2 when the process list
// cannot be read.
int FindProcessByFullPath(const std::string& path, bool kill, bool includeInstallerCopy);

// Looks for a running process whose program's file name equals `name` exactly (letter
// case counts); a process of the runner for Windows executables counts by the Windows
// program it runs. 1 with its id and program file name when found, 0 when none, -1 when
// the process list cannot be read.
int FindProcessByExactName(const std::string& name, int& pid, std::string& programName);

}  // namespace FuntionImpl
