// Results of the download engine.
#pragma once

enum EnumErrorCode {
  Success = 1,
  GetContentLengthFailed = 6,
  OpenLocalFileFailed = 7,
  CreateThreadsFailed = 8,
  NetworkNotAlive = 9,
  NoSpeedTooLong = 10,
  CdnFailed = 11,
  DownloadIncomplete = 12,
  TooManyRedirects = 13,
};
