// Results of the download engine.
#pragma once

namespace download {

enum class EnumErrorCode {
  Success = 1,
  GetContentLengthFailed = 6,
  // The local file cannot be opened, or the download's progress cannot be saved beside
  // it (saves kept failing: a full or read-only disk).
  OpenLocalFileFailed = 7,
  CreateThreadsFailed = 8,
  NetworkNotAlive = 9,
  NoSpeedTooLong = 10,
  CdnFailed = 11,
  DownloadIncomplete = 12,
  TooManyRedirects = 13,
  // The proxy answered 407 to the credentials the user gave (or asked for some where none
  // were given): another try would be refused the same way.
  ProxyRefused = 15,  // 14 is the window's "no usable address"
};

// What the task-info file's stored progress is worth for this run.
enum class StoredProgress {
  Valid = 1,         // it belongs to the remote file and covers it from 0
  OtherFile = 2,     // the remote file's size or validator changed
  Inconsistent = 3,  // the stored segments do not cover the file contiguously
  SizeUnknown = 4,   // the remote size could not be learnt
};

}  // namespace download
