// The download engine's face for the install worker: supervised downloads and the
// MD5 check of the result.
#pragma once
#include <string>

class CDownLoadImpl {
 public:
  // Digest of the file (32 lower-case hex characters) written with the product version
  // to the package record file (path + ".db", "version###digest", no line end); true
  // when the digest equals either expected text exactly.
  static bool checkMD5(const std::string& path, const std::string& expected,
                       const std::string& expectedExtra, const std::string& productVersion);

  // MD5 of a whole file read 1 MiB at a time; a file that cannot be opened gives the
  // digest of no bytes.
  static std::string FileMd5(const std::string& path);
};
