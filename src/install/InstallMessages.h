// The window messages through which the install worker tells the main window of each
// stage; the wParam of WM_DOWNLOAD_FAILED is the download's EnumErrorCode, or
// kNoUsableUrl; that of WM_INSTALL_FAILED an InstallerFailure.
#pragma once
#include <cstdint>

namespace install {

enum : uint32_t {
  WM_CLEAR_APP_DATA = 0x0B7F,    // 2943, from the message box
  WM_DOWNLOAD_FAILED = 0x0B80,   // 2944
  WM_PACKAGE_SAVED = 0x0B81,     // 2945
  WM_VERIFY_STARTED = 0x0B82,    // 2946
  WM_SETUP_STARTED = 0x0B83,     // 2947
  WM_SETUP_TIMEOUT = 0x0B84,     // 2948
  WM_INSTALL_FINISHED = 0x0B85,  // 2949
  WM_SIGNATURE_FAILED = 0x0B86,  // 2950
  WM_INSTALL_FAILED = 0x0B87,    // 2951: the installer was refused, did not start or installed nothing
  WM_PRODUCT_NOT_STARTED = 0x0B88,  // 2952: the product failed to start; the user is told, then it closes
};

// WM_DOWNLOAD_FAILED's wParam when no usable download address was found.
constexpr uintptr_t kNoUsableUrl = 14;

}  // namespace install
