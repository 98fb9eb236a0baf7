// Finding and ending the processes that keep a file busy (a running copy of a
// downloaded program keeps its file from being opened for writing).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Processes of the calling user, other than this one, that run the file as their
// program (/proc/<pid>/exe). Files are compared by device and inode, so any path to
// the same file matches.
std::vector<pid_t> FindFileHolders(const std::string& path);

// Ends the holders found by FindFileHolders (SIGTERM, then SIGKILL after a short
// grace) and waits until they are gone. Returns the number of processes ended.
int EndFileHolders(const std::string& path);

// The Windows error code that corresponds to an errno value of a failed open
// (ETXTBSY is ERROR_SHARING_VIOLATION, 32); the tables and reports use those codes.
unsigned long Win32ErrorFromErrno(int err);

}  // namespace platform
