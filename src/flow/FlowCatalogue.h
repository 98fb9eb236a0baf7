// The names that travel between the install flow's layers, each defined once: the flow
// errors reported as ("Other", "FlowError") labels, the message-box kinds, the window
// messages through which the install worker tells the main window of each stage, and
// the values those messages carry. Numbers and texts are those of the reports and of
// the Windows program, so they never change; only the names are ours.
#pragma once
#include <cstdint>

namespace flow {

// A failure on the install flow. The value is the label's number: FlowErrorLabel gives
// the "DL" text the reports carry.
enum class FlowError : uint8_t {
  None = 0,                    // no failure; nothing is reported
  QueryTimedOut = 2,           // the download-information query timed out
  QueryHostUnresolved = 3,     // the download-information query's host name did not resolve
  NoEnoughSpace = 8,           // no room on the disks for the download or the installation
  PathError = 9,               // the install folder cannot be made, or not carried on the installer's line
  NetworkGone = 10,            // a download try: no network connection
  NoSpeedTooLong = 11,         // a download try: no byte arrived for too long
  SizeUnknown = 12,            // a download try: the remote file's size was not learnt
  Md5Mismatch = 13,            // the MD5 did not match, the signature is valid
  SignatureInvalid = 14,       // the signature was refused, the MD5 matched
  Md5AndSignature = 15,        // the MD5 did not match and the signature was refused
  InstallTimedOut = 16,        // the installer did not end within its time limit
  DownloadFailed = 17,         // a download try failed any other way (the CDN kept failing, ...)
  ProductNotStarted = 19,      // the installed product failed to start
  TooManyRedirects = 22,       // a download try: the address redirects too often
  NoUsableUrl = 23,            // the chosen download address is no usable address
  InstallerExitCode = 24,      // the installer ended with an exit code other than 0
  InstallerNoProduct = 25,     // it ended with 0, but the product's program is not installed
  RunnerLacks = 26,            // the runner cannot run the installer's machine kind
  NoRunner = 27,               // a Windows installer and no runner found
  InstallerStartFailed = 28,   // the installer's start itself failed
  InstallerChanged = 29,       // the installer changed or went after its checks
  InstallerNotHeld = 30,       // the installer could not be held open for its checks
  CommandTooLong = 31,         // the installer's command line would not fit Windows' buffer
  Uncarriable = 32,            // a path on the installer's line cannot be carried inside quotes
};

// The label a flow error is reported with ("DL" and three digits); null for None.
constexpr const char* FlowErrorLabel(FlowError error) {
  switch (error) {
    case FlowError::None: return nullptr;
    case FlowError::QueryTimedOut: return "DL002";
    case FlowError::QueryHostUnresolved: return "DL003";
    case FlowError::NoEnoughSpace: return "DL008";
    case FlowError::PathError: return "DL009";
    case FlowError::NetworkGone: return "DL010";
    case FlowError::NoSpeedTooLong: return "DL011";
    case FlowError::SizeUnknown: return "DL012";
    case FlowError::Md5Mismatch: return "DL013";
    case FlowError::SignatureInvalid: return "DL014";
    case FlowError::Md5AndSignature: return "DL015";
    case FlowError::InstallTimedOut: return "DL016";
    case FlowError::DownloadFailed: return "DL017";
    case FlowError::ProductNotStarted: return "DL019";
    case FlowError::TooManyRedirects: return "DL022";
    case FlowError::NoUsableUrl: return "DL023";
    case FlowError::InstallerExitCode: return "DL024";
    case FlowError::InstallerNoProduct: return "DL025";
    case FlowError::RunnerLacks: return "DL026";
    case FlowError::NoRunner: return "DL027";
    case FlowError::InstallerStartFailed: return "DL028";
    case FlowError::InstallerChanged: return "DL029";
    case FlowError::InstallerNotHeld: return "DL030";
    case FlowError::CommandTooLong: return "DL031";
    case FlowError::Uncarriable: return "DL032";
  }
  return nullptr;
}

// The program's message boxes. The number is the kind the log and the reports name, and
// what MessageBoxWnd takes.
enum EnumMsgType : int32_t {
  MsgReplace = 0,                 // replace an earlier installation? (shown by nobody)
  MsgFinish = 1,                  // as the close kind: close without a question (the attempt ended)
  MsgCancel = 2,                  // as the close kind: ask whether to cancel the installation
  MsgAppExist = 3,                // the product is running
  MsgPathError = 4,               // the install folder cannot be made
  MsgNetFrameDownload = 5,        // a download box with a page of its own (shown by nobody)
  MsgInstallRunTimeout = 6,       // the installer did not end in time
  MsgMd5Fail = 7,                 // the downloaded installer's signature was refused
  MsgUrlFail = 8,                 // the download failed (also the general download failure)
  MsgInternetFail = 9,            // the download failed: no network
  MsgInternetTimeout = 10,        // the download failed: it stalled or the CDN kept failing
  MsgNoEnoughSpace = 11,          // no room on the disks
  MsgClickShortcutToLaunch = 12,  // start the product from its shortcut (shown by nobody)
  MsgNotSupportSystem = 13,       // a system the product does not support (32-bit)
  // Kinds of this port alone: what the machine lacks to run the Windows installer.
  MsgNoRunner = 14,               // no wine, or one that cannot run 64-bit programs; and the package to install
  MsgRunnerLacks = 15,            // the downloaded installer is 32-bit and wine has no 32-bit part
  MsgProxyCredentials = 16,       // the proxy wants a user name and password: two fields, OK and Cancel
  MsgProxyCredentialsAgain = 17,  // the same, after the proxy refused those typed
  MsgLastKind = MsgProxyCredentialsAgain,
};

// The window messages posted by the install worker (and the message box) to the main
// window, one per stage.
enum : uint32_t {
  WM_CLEAR_APP_DATA = 0x0B7F,       // 2943, from the message box: drop the download
  WM_DOWNLOAD_FAILED = 0x0B80,      // 2944; wParam a download::EnumErrorCode, or kNoUsableUrl
  WM_PACKAGE_SAVED = 0x0B81,        // 2945
  WM_VERIFY_STARTED = 0x0B82,       // 2946
  WM_SETUP_STARTED = 0x0B83,        // 2947
  WM_SETUP_TIMEOUT = 0x0B84,        // 2948
  WM_INSTALL_FINISHED = 0x0B85,     // 2949
  WM_SIGNATURE_FAILED = 0x0B86,     // 2950
  WM_INSTALL_FAILED = 0x0B87,       // 2951: the installer was refused, did not start or installed nothing; wParam an InstallerFailure
  WM_PRODUCT_NOT_STARTED = 0x0B88,  // 2952: the product failed to start; the user is told, then it closes
  WM_PROXY_CREDENTIALS = 0x0B89,    // 2953: the download waits for the proxy's user name and password; wParam 1: again
};

// WM_DOWNLOAD_FAILED's wParam when no usable download address was found; the engine's
// results (download::EnumErrorCode) never take this value.
constexpr uintptr_t kNoUsableUrl = 14;

// Why a run of the installer installed nothing: WM_INSTALL_FAILED's wParam.
enum class InstallerFailure : uintptr_t {
  NoRunner = 1,        // a Windows program and no runner found
  RunnerLacks,         // the runner cannot run the installer's machine kind
  CommandTooLong,      // the line would not fit Windows' buffer
  NotHeld,             // it could not be held for its checks (its folder others can write to, ...)
  ChangedAfterChecks,  // the file changed or went after its checks
  StartFailed,         // the start itself failed
  ExitCode,            // it ended with an exit code other than 0
  NoProduct,           // it ended with 0 but the product's program is not where it was told to install
  Uncarriable,         // a path on its line holds what a quoted value cannot carry (a double quote)
};

}  // namespace flow
