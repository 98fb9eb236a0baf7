// The download engine's face for the install worker: supervised downloads and the
// MD5 check of the result.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "download/DownloadEvents.h"
#include "download/EnumErrorCode.h"

namespace download {

// Told of the progress once per supervision pass: bytes downloaded and the file's size.
using DownloadProgressFn = std::function<void(int64_t downloaded, int64_t size)>;

class CDownLoadImpl {
 public:
  // Downloads `remotePath` into `localPath` (its task-info file is `localPath` + ".xml")
  // and watches it: Success when complete; GetContentLengthFailed, OpenLocalFileFailed,
  // CreateThreadsFailed or TooManyRedirects from the initialisation; OpenLocalFileFailed
  // also when the progress cannot be saved; NetworkNotAlive when the network is lost;
  // NoSpeedTooLong after a minute without a byte; CdnFailed when a CDN address kept
  // failing; DownloadIncomplete when it ended short. `cdnReport`
  // receives the downloader's CDN report; `events` (may be null) what the probes and
  // the file's opening found. A run that wrote nothing into a local file it created
  // leaves no file behind.
  static EnumErrorCode SuperDownloadFile(const std::string& remotePath, const std::string& localPath,
                                         std::string& cdnReport, const DownloadProgressFn& onProgress,
                                         DownloadEvents* events = nullptr);
  // The same for a file that is checked next: its MD5 and Authenticode image digest are
  // computed while it downloads (DigestFollower) and, on success, recorded for checkMD5
  // and the signature check, so that little is left to read after the last byte.
  static EnumErrorCode SuperDownloadInstaller(const std::string& remotePath, const std::string& localPath,
                                              std::string& cdnReport, const DownloadProgressFn& onProgress,
                                              DownloadEvents* events = nullptr);

  // Workers for a machine with `processors` processors: 8 per 5, at least 4.
  static int WorkerCount(long processors);

  // Seam for tests: how long without a new byte ends a download (milliseconds); 0
  // restores the minute.
  static void OverrideNoSpeedLimit(uint32_t milliseconds);

  // Digest of the file (32 lower-case hex characters) written with the product version
  // to the package record file (path + ".db", "version###digest", no line end); true
  // when the digest equals either expected text exactly. A file that cannot be read to
  // its end is a mismatch, and no record is written. The digest computed while the file
  // downloaded stands in for reading it when the file is unchanged since.
  static bool checkMD5(const std::string& path, const std::string& expected,
                       const std::string& expectedExtra, const std::string& productVersion);

  // MD5 of a whole file read 1 MiB at a time; a file that cannot be opened gives the
  // digest of no bytes, a read error an empty text.
  static std::string FileMd5(const std::string& path);

 private:
  static EnumErrorCode Supervise(const std::string& remotePath, const std::string& localPath,
                                 std::string& cdnReport, const DownloadProgressFn& onProgress,
                                 bool followDigests, DownloadEvents* events);
};

}  // namespace download
