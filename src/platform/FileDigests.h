// Digests of a file computed while it was written, kept with the file's identity as it
// was after its last write. A check that later finds the same file unchanged (device,
// inode, size, modification and change times) takes them instead of reading the whole
// file again; any write since, even one that puts the modification time back, changes
// the change time and the check reads the file itself.
#pragma once
#include <sys/stat.h>

#include <string>

#include "platform/Authenticode.h"

namespace platform {

struct FileDigests {
  std::string md5Hex;  // 32 lower-case hexadecimal digits
  bool hasImageDigest = false;
  KnownImageDigest image;
};

// Records the digests of the file open at `fd`, under its identity now. False when the
// file cannot be examined (nothing is recorded).
bool RememberFileDigests(int fd, const FileDigests& digests);
// The digests recorded for the file open at `fd` (or at `path`) as it is now; false
// when none were recorded for it or it changed since.
bool RecallFileDigests(int fd, FileDigests& out);
bool RecallFileDigests(const std::string& path, FileDigests& out);

}  // namespace platform
