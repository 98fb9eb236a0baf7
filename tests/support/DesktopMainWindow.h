// The main window in the test's process, on the desktop as the program's start-up puts
// it: the user's folders, LANG=C and a registry of the test's own, the offline skin as
// the program's package.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Common/DesktopWindows.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/WorkerThreads.h"
#include "DesktopDriver.h"
#include "TestUtil.h"
#include "package/SkinPackage.h"
#include "uikit/MessageLoop.h"

namespace testutil {

// A fixture base; `Window` is InstallUIMainWnd or a test's own subclass of it.
template <typename Window>
class DesktopMainWindow : public ::testing::Test {
 protected:
  static constexpr const char* kWindowTitle = "Vexlor Screen Recorder";

  // From SetUp: the scope named `folders`, then the window `make` builds on the slots,
  // created on the loop and put on the desktop.
  void Open(const std::string& folders,
            const std::function<std::shared_ptr<Window>(common::WorkerThreadSlots&)>& make) {
    ASSERT_NE(ProcessDisplay(), nullptr) << "no X server, or GTK cannot open it";
    folders_.reset(new ScopedUserFolders(folders));
    lang_.reset(new ScopedEnv("LANG", "C"));
    registry_.reset(new ScopedRegistry);
    ASSERT_TRUE(package::SkinPackage::Process().Open(OfflineSkinZipBytes()));
    window_ = make(slots_);
    ASSERT_TRUE(window_->Create(loop_, kWindowTitle));
    hwnd_ = window_->GetHWND();
    screen_.reset(new common::DesktopWindows(*window_, loop_, kWindowTitle));
  }

  std::unique_ptr<ScopedUserFolders> folders_;
  std::unique_ptr<ScopedEnv> lang_;
  std::unique_ptr<ScopedRegistry> registry_;
  uikit::MessageLoop loop_;
  common::WorkerThreadSlots slots_;
  std::shared_ptr<Window> window_;
  uikit::WindowId hwnd_ = 0;
  std::unique_ptr<common::DesktopWindows> screen_;
};

}  // namespace testutil
