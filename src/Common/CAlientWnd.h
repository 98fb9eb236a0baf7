// The small "starting" window shown while the installed product starts: an animated
// ring of 21 pictures, 50 ms apart, until the product has been started and the pause
// of Gif_duration seconds is over.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "uikit/MessageLoop.h"
#include "uikit/Page.h"

namespace common {

class CAlientWnd : public uikit::MessageTarget {
 public:
  static constexpr int kFrames = 21;
  static constexpr uint32_t kFrameMs = 50;

  // Starts the product: -1 when it could not be started.
  using Starter = std::function<int(const std::string& command, int adminFlag)>;

  CAlientWnd(std::string command, int adminFlag, const std::string& version, std::string productName,
             int gifDuration, int languageIndex);
  ~CAlientWnd() override;
  CAlientWnd(const CAlientWnd&) = delete;
  CAlientWnd& operator=(const CAlientWnd&) = delete;

  static const char* GetWindowClassName() { return "CALIENTWND_UI_Frame"; }
  static const char* GetSkinFile() { return "transWnd.xml"; }
  // "1.0.0.0" -> "1.0.0"; a version with fewer than three dots stays whole.
  static std::string ShortVersion(const std::string& version);
  // "skin/gif/bg%.2d.png" of the frame number modulo 21.
  static std::string FrameImage(int counter);
  // Replaces the product start (tests); null restores the real one.
  static void SetStarter(Starter starter);
  // Shows the window while it runs: called on the loop's thread, it returns once
  // `closed` holds or the program quits (a desktop host runs its own loop meanwhile).
  // Without one the window runs on the kit's loop unseen.
  using Presenter = std::function<void(CAlientWnd& window, const std::function<bool()>& closed)>;
  static void SetPresenter(Presenter presenter);

  // Shows the window on the loop and runs it until it closes: the product is started on
  // a thread of its own, then the window stays Gif_duration seconds. The product start's
  // result (-1 failed).
  int ShowModal(uikit::MessageLoop& loop);

  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  uikit::Page& GetPage() { return page_; }
  const std::string& Title() const { return productName_; }
  const std::string& Version() const { return version_; }
  // How many animation frames were shown.
  int FramesShown() const { return framesShown_; }

 private:
  void StartProduct();

  std::string command_;
  int adminFlag_;
  std::string version_;
  std::string productName_;
  int gifDuration_;
  uikit::Page page_;
  uikit::MessageLoop* loop_ = nullptr;
  uikit::WindowId id_ = 0;
  std::thread starter_;
  std::atomic<int> startResult_{0};
  bool closed_ = false;
  int framesShown_ = 0;
};

}  // namespace common
