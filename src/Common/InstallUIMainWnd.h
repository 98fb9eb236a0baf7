// The installer's main window: owner of the configuration record, the paths, the flags
// and the worker-thread handles. This part holds its creation, the first steps of its
// initialisation (configuration, log, libcurl), its message handling and its end; the
// pages, clicks and the install flow build on it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Common/WorkerThreads.h"
#include "platform/SingleInstance.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"

class CConfigure;

class InstallUIMainWnd : public uikit::MessageTarget {
 public:
  // The window keeps its worker threads in `threads`, which outlives it. `className` is
  // the process-wide window class name the start-up chose (empty: "QV_UI_Frame").
  explicit InstallUIMainWnd(WorkerThreadSlots& threads, std::string className = std::string());
  ~InstallUIMainWnd() override;
  InstallUIMainWnd(const InstallUIMainWnd&) = delete;
  InstallUIMainWnd& operator=(const InstallUIMainWnd&) = delete;

  // Creates the window on the loop: builds the page from "InstallMainWnd.xml", runs
  // InitWindow and starts answering for the window class. False when the page cannot
  // be built. The object deletes itself when the window is gone.
  bool Create(uikit::MessageLoop& loop, const std::string& title);

  // The process-wide class name, or "QV_UI_Frame" when that is empty.
  std::string GetWindowClassName() const;
  static const char* GetSkinFile() { return "InstallMainWnd.xml"; }

  void InitWindow();
  // The usage events of a window that has come up: the start keypoint, the system
  // facts on the first start on this computer, "1.Launch" and its funnel steps.
  void ReportWindowStart(int screenWidth, int screenHeight);
  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  // Waits for every worker thread of the slots, each up to `limitMs`; a thread still
  // running then is left behind. Always 0.
  static int WaitForAllThreadExit(WorkerThreadSlots& threads, int limitMs = 600000);

  uikit::WindowId GetHWND() const { return hwnd_; }
  uikit::Page& GetPage() { return page_; }
  CConfigure* GetConfigure() const { return m_pConfigure.get(); }
  int RaiseCount() const { return raiseCount_; }

  // Values of the initialisation.
  int m_iDownloaderId = 0;
  int m_iSiteId = 0;
  int m_iLanguageId = 0;
  int m_iGifDuration = 0;
  int m_iNeedStartFlag = 0;
  int m_iAdminFlag = 0;
  std::string m_strSoftwareName;
  std::string m_strExtraDownloadUrl;
  int m_iProductUrlIndex = -1;
  std::string m_strStartTimestamp;
  std::string m_strDefaultInstallPath;
  std::string m_strAlternatePackageFolder;
  std::string m_strProductFolderName;

 protected:
  // The window is gone: stop answering for the class, end the loop, delete the object.
  virtual void OnFinalMessage();

 private:

  WorkerThreadSlots& threads_;
  std::string className_;
  uikit::MessageLoop* loop_ = nullptr;
  uikit::WindowId hwnd_ = 0;
  uikit::Page page_;
  std::string title_;
  std::unique_ptr<CConfigure> m_pConfigure;
  platform::WindowBeacon beacon_;
  int raiseCount_ = 0;
};
