// Results of the download engine.
#pragma once

enum EnumErrorCode {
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
};
