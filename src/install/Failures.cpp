/*
 * Maps each download result and each installer failure reason to the flow error it reports, the
 * log line it writes and the message box it shows, by a linear search of one constant table keyed
 * by step and value. The download lookups fall back to a general download failure for values the
 * table does not name, and the installer lookup falls back to a failed start. InnoSetupExitMeaning
 * turns an installer exit code into words for the log.
 */
#include "install/Failures.h"

#include <iterator>

namespace install {

namespace {

using download::EnumErrorCode;
using flow::FlowError;

// Whose failure a row is: a download's (a result or kNoUsableUrl, as WM_DOWNLOAD_FAILED
// carries it) or an installer's run.
enum class Step { Download, Installer };

// A table row: the step keeps a download result and an installer reason with the same number
// apart, since both are stored widened to uintptr_t.
struct Entry {
  Step step;
  uintptr_t value;
  FailureRow row;
};

// The two overloads give both enums one key type, so WM_DOWNLOAD_FAILED's wParam can be compared
// against a result's row directly.
constexpr uintptr_t Key(EnumErrorCode result) { return static_cast<uintptr_t>(result); }
constexpr uintptr_t Key(InstallerFailure why) { return static_cast<uintptr_t>(why); }

// Find searches this front to back, so if a step and value appeared twice the first row would win.
constexpr Entry kRows[] = {
    {Step::Download, Key(EnumErrorCode::Success), {FlowError::None, nullptr, std::nullopt}},
    {Step::Download, Key(EnumErrorCode::GetContentLengthFailed),
     {FlowError::SizeUnknown, " Download failed: the file's size could not be learnt", flow::MsgUrlFail}},
    {Step::Download, Key(EnumErrorCode::OpenLocalFileFailed),
     {FlowError::DownloadFailed, " Download failed: the local file cannot be written", flow::MsgUrlFail}},
    {Step::Download, Key(EnumErrorCode::CreateThreadsFailed),
     {FlowError::DownloadFailed, " Download failed: no worker could start", flow::MsgUrlFail}},
    {Step::Download, Key(EnumErrorCode::NetworkNotAlive),
     {FlowError::NetworkGone, " Download failed: the network is gone", flow::MsgInternetFail}},
    {Step::Download, Key(EnumErrorCode::NoSpeedTooLong),
     {FlowError::NoSpeedTooLong, " Download failed: no byte arrived for too long", flow::MsgInternetTimeout}},
    {Step::Download, Key(EnumErrorCode::CdnFailed),
     {FlowError::DownloadFailed, " Download failed: the CDN address kept failing", flow::MsgInternetTimeout}},
    {Step::Download, Key(EnumErrorCode::DownloadIncomplete),
     {FlowError::DownloadFailed, " Download failed: it ended incomplete", flow::MsgUrlFail}},
    {Step::Download, Key(EnumErrorCode::TooManyRedirects),
     {FlowError::TooManyRedirects, " Download failed: the address redirects too often", flow::MsgUrlFail}},
    // Nothing was downloaded, so there is no try's log line.
    {Step::Download, flow::kNoUsableUrl, {FlowError::NoUsableUrl, nullptr, flow::MsgUrlFail}},
    {Step::Installer, Key(InstallerFailure::ExitCode), {FlowError::InstallerExitCode, nullptr, std::nullopt}},
    {Step::Installer, Key(InstallerFailure::NoProduct), {FlowError::InstallerNoProduct, nullptr, std::nullopt}},
    // What the machine lacks is said with the package to install, not by the failure page
    // alone. No runner here means it went after the checks before the download.
    {Step::Installer, Key(InstallerFailure::RunnerLacks), {FlowError::RunnerLacks, nullptr, flow::MsgRunnerLacks}},
    {Step::Installer, Key(InstallerFailure::NoRunner), {FlowError::NoRunner, nullptr, flow::MsgNoRunner}},
    {Step::Installer, Key(InstallerFailure::StartFailed), {FlowError::InstallerStartFailed, nullptr, std::nullopt}},
    {Step::Installer, Key(InstallerFailure::ChangedAfterChecks),
     {FlowError::InstallerChanged, nullptr, std::nullopt}},
    {Step::Installer, Key(InstallerFailure::NotHeld), {FlowError::InstallerNotHeld, nullptr, std::nullopt}},
    {Step::Installer, Key(InstallerFailure::CommandTooLong), {FlowError::CommandTooLong, nullptr, std::nullopt}},
    {Step::Installer, Key(InstallerFailure::Uncarriable), {FlowError::Uncarriable, nullptr, std::nullopt}},
};

// The rows of values the table does not name: a download that failed some other way,
// and an installer that did not start.
constexpr FailureRow kOtherDownloadFailure = {FlowError::DownloadFailed, " Download failed", flow::MsgUrlFail};
constexpr FailureRow kOtherInstallerFailure = {FlowError::InstallerStartFailed, nullptr, std::nullopt};

// Returns a copy of the matching row. A value with no row gets `otherwise`, so a download result
// missing from the table, such as ProxyRefused, yields the general " Download failed" row.
FailureRow Find(Step step, uintptr_t value, const FailureRow& otherwise) {
  for (const Entry& entry : kRows)
    if (entry.step == step && entry.value == value) return entry.row;
  return otherwise;
}

}  // namespace

FailureRow DownloadFailureOf(EnumErrorCode result) {
  return Find(Step::Download, Key(result), kOtherDownloadFailure);
}

FailureRow DownloadFailureOf(uintptr_t wParam) { return Find(Step::Download, wParam, kOtherDownloadFailure); }

// Every download row but Success carries a box, so the MsgUrlFail fallback is taken only for the
// Success value. An unnamed wParam already gets MsgUrlFail through kOtherDownloadFailure.
flow::EnumMsgType DownloadFailureBox(uintptr_t wParam) {
  return DownloadFailureOf(wParam).messageBox.value_or(flow::MsgUrlFail);
}

FailureRow InstallerFailureOf(InstallerFailure why) {
  return Find(Step::Installer, Key(why), kOtherInstallerFailure);
}

const char* InnoSetupExitMeaning(int code) {
  static const char* const kMeanings[] = {
      "success",
      "setup failed to initialise",
      "the user cancelled the wizard before installing",
      "a fatal error occurred before installing",
      "a fatal error occurred while installing",
      "the user chose not to go on (cancelled during installation or declined a prompt)",
      "setup was killed",
      "preparing to install failed",
      "a restart is needed before installing can go on",
  };
  // Codes 0 to 8 index the table directly: 5 gives the cancelled-or-declined text, while -1 or 9
  // give the unknown text instead of reading past the array.
  if (code < 0 || code >= static_cast<int>(std::size(kMeanings))) return "an unknown exit code";
  return kMeanings[code];
}

}  // namespace install
