/*
 * Maps each download engine result to its failure row, and the window's message box to that same
 * row, so the two never disagree.
 */
#include "install/DownloadFailures.h"

namespace install {

using download::EnumErrorCode;

DownloadFailure DownloadFailureOf(EnumErrorCode result) {
  switch (result) {
    case EnumErrorCode::Success:
      // Success has no row; DownloadFailureBox turns its box 0 into the general box 8.
      return {nullptr, nullptr, 0};
    case EnumErrorCode::GetContentLengthFailed:
      return {"DL012", " Download failed: the file's size could not be learnt", 8};
    case EnumErrorCode::OpenLocalFileFailed:
      return {"DL017", " Download failed: the local file cannot be written", 8};
    case EnumErrorCode::CreateThreadsFailed:
      return {"DL017", " Download failed: no worker could start", 8};
    case EnumErrorCode::NetworkNotAlive:
      return {"DL010", " Download failed: the network is gone", 9};
    case EnumErrorCode::NoSpeedTooLong:
      return {"DL011", " Download failed: no byte arrived for too long", 10};
    case EnumErrorCode::CdnFailed:
      return {"DL017", " Download failed: the CDN address kept failing", 10};
    case EnumErrorCode::DownloadIncomplete:
      return {"DL017", " Download failed: it ended incomplete", 8};
    case EnumErrorCode::TooManyRedirects:
      return {"DL022", " Download failed: the address redirects too often", 8};
  }
  // A value outside the enum's cases still yields the general flow error and box 8.
  return {"DL017", " Download failed", 8};
}

int DownloadFailureBox(uintptr_t wParam) {
  // The results are 1 and 6 to 13; anything else is no result of the engine.
  const bool isResult =
      wParam == static_cast<uintptr_t>(EnumErrorCode::Success) ||
      (wParam >= static_cast<uintptr_t>(EnumErrorCode::GetContentLengthFailed) &&
       wParam <= static_cast<uintptr_t>(EnumErrorCode::TooManyRedirects));
  // The range check comes before the cast, so only engine results reach the switch. For example,
  // NoSpeedTooLong gives box 10, while Success, whose box is 0, gives 8.
  const int box = isResult ? DownloadFailureOf(static_cast<EnumErrorCode>(wParam)).messageBox : 0;
  return box ? box : 8;
}

}  // namespace install
