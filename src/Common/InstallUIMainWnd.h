// The installer's main window: owner of the configuration record, the paths, the state
// it shares with its worker threads (InstallState) and the worker-thread handles.
// InstallUIMainWnd.cpp holds its creation, the first steps of its initialisation
// (configuration, log, libcurl), its message dispatch and its end;
// InstallUIMainWnd_install.cpp the install worker; InstallUIMainWnd_messages.cpp the
// reactions to the worker's messages and the progress timers; InstallUIMainWnd_launch.cpp
// the clicks. The installation's stages and their decisions
// are src/install's: the window captures the request, starts them and shows them.
#pragma once
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Common/InstallState.h"
#include "Common/MessageBoxWnd.h"
#include "Common/WorkerThreads.h"
#include "flow/FlowCatalogue.h"
#include "install/InstallRequest.h"
#include "install/SharedConfiguration.h"
#include "net/ProxyCredentials.h"
#include "platform/SingleInstance.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"

namespace config {
class CConfigure;
}  // namespace config

namespace uikit {
class HeadlessHost;
struct Notify;
}

namespace common {

class ProgressCarousel;

// Held by a std::shared_ptr: its creator keeps one while the loop runs; each worker
// thread it starts and each message reaction keep one until they end, so that a worker
// that outlives the window, or a reaction whose box's loop closed the window, still has
// the object. A worker's posts to the window that is gone are dropped by the loop.
class InstallUIMainWnd : public uikit::MessageTarget, public std::enable_shared_from_this<InstallUIMainWnd> {
 public:
  // The window keeps its worker threads in `threads`, which outlives it. `className` is
  // the process-wide window class name the start-up chose (empty: "QV_UI_Frame").
  explicit InstallUIMainWnd(WorkerThreadSlots& threads, std::string className = std::string());
  ~InstallUIMainWnd() override;
  InstallUIMainWnd(const InstallUIMainWnd&) = delete;
  InstallUIMainWnd& operator=(const InstallUIMainWnd&) = delete;

  // Creates the window on the loop: builds the page from "InstallMainWnd.xml", runs
  // InitWindow and starts answering for the window class. False, and nothing done, when
  // no std::shared_ptr holds the object (it could not keep itself for its workers).
  bool Create(uikit::MessageLoop& loop, const std::string& title);

  // The process-wide class name, or "QV_UI_Frame" when that is empty.
  std::string GetWindowClassName() const;
  static const char* GetSkinFile() { return "InstallMainWnd.xml"; }

  void InitWindow();
  // The usage events of a window that has come up: the start keypoint, the system
  // facts on the first start on this computer, "1.Launch" and its funnel steps.
  void ReportWindowStart(int screenWidth, int screenHeight);
  // The time from the start of the initialisation until the page shows its language.
  void ReportShowTime();
  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

  // Waits for every worker thread of the slots, each up to `limitMs`; a thread still
  // running then is left behind. Always 0.
  static int WaitForAllThreadExit(WorkerThreadSlots& threads, int limitMs = 600000);

  // ---- The install flow ----------------------------------------------------------

  // Starts the install worker for `request` on a thread of its own, its handle in slot
  // 5. False when no thread could start.
  bool StartInstallThread(const install::InstallRequest& request);

  // Names of the download, from the page's hidden labels.
  std::string WorkFolderName() const;
  std::string LocalPackageName() const;
  // Deletes the package the last attempt downloaded and its task-info file, where that
  // attempt saved them; nothing before an attempt has chosen its path.
  void clearAppData();

  // The install directory as the settings page composes it: the path box, with the
  // product folder name appended unless it is already there.
  std::string GetInstallPath() const;
  // The installation the user asks for now: the path box and the language, read once.
  install::InstallRequest CaptureRequest() const;
  // The install directory of the attempt that was started last (empty before one).
  const std::string& InstallPath() const { return request_.installDir; }
  // The installed product's program in that directory, or empty when the configuration
  // is not loaded.
  std::string ProductExePath() const;
  // Stores the chosen language where the installed product reads it.
  bool WriteProductLanguage();

  // The click handler. A null sender does nothing.
  void OnClick(uikit::Control* sender);
  // Starts an install attempt for `request` after its checks (install::CheckBeforeAttempt):
  // the progress page and the install worker. 0 when the worker started, -1 when a
  // check refused (the user was told, but for a process list that cannot be read) or no
  // thread could start.
  int StartInstall(install::InstallRequest request);
  // The window as an attempt that passed its checks shows it: the progress page (the end
  // page waiting below it), shrunk to 360 and centred again, progress 0, the carousel
  // running.
  void EnterProgressPage();

  // ---- The checks with the maker's servers, while the settings page shows ---------

  // The cross-end check of this program's file name; the shared state learns when the
  // service says no. Always 0.
  static unsigned VerifyCrossEndIdThreadFunc(void* window);
  // The download information without blocking the window; the answer is dropped once
  // the install worker has started (" GetDownloaderInfo(Async) abandon"). Always 0.
  static unsigned AsyncGetCbsInfoThreadFunc(void* window);

  // Shows one of the program's message boxes (a flow::EnumMsgType); 1 yes/OK, 2 no/close.
  virtual int ShowMessageBox(int kind);
  // Asks the user for the proxy's user name and password in the proxy's box (its "again"
  // kind after a refusal), on the window's thread; false on Cancel or an empty user name.
  virtual bool AskProxyCredentials(bool again, net::ProxyCredentials& typed);

  void SetProgress(int value);
  int GetProgress() const { return state_->Progress(); }

  std::string GetUrlUsed() const { return state_->UrlUsed(); }
  void SetUrlUsed(const std::string& url) { state_->SetUrlUsed(url); }

  // The language chosen on the settings page (an index of the language table).
  int LanguageIndex() const { return state_->LanguageIndex(); }
  void SetLanguageIndex(int index) { state_->SetLanguageIndex(index); }
  // A "Try again" attempt has been started.
  bool IsRetry() const { return state_->IsRetry(); }
  // The product is being started (the close point "close07").
  bool IsStarting() const { return state_->IsStarting(); }
  void SetStarting(bool starting) { state_->SetStarting(starting); }
  // How a close request is confirmed, a message-box kind: MsgCancel asks, MsgFinish
  // closes without asking.
  int CloseKind() const { return state_->CloseKind(); }
  void SetCloseKind(int kind) { state_->SetCloseKind(kind); }
  // The installer has ended: the creeping progress of the installation stops.
  void MarkSetupDone() { state_->SetupDone(true); }

  // The values of the initialisation (InitWindow), read by the worker threads once they
  // run; tests may set them before anything starts.
  struct StartValues {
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
  };
  const StartValues& Values() const { return values_; }
  void SetValues(const StartValues& values) { values_ = values; }

  uikit::WindowId GetHWND() const { return hwnd_; }
  uikit::Page& GetPage() { return page_; }
  // The record. Until the asynchronous query has ended or an install has started, that
  // query may take its answer over it: read it only after that (the window's own code
  // reads a ConfigSnapshot).
  config::CConfigure* GetConfigure() const { return config_.Record(); }
  int RaiseCount() const { return raiseCount_; }

  // ---- Settings page, panels, notifications, closing (InstallUIMainWnd_settings.cpp,
  // InstallUIMainWnd_close.cpp) ----------------------------------------------------

  // The window's view: layout, drawing and input of the page; its notifications go to
  // Notify. Made on first use.
  uikit::HeadlessHost& Host();
  // "link", "itemselect" and "selectchanged"; clicks go to OnClick.
  void Notify(const uikit::Notify& msg);
  // The clicks of the settings page and the window frame; false when the sender is not
  // one of them.
  bool OnSettingsClick(const std::string& name);
  // Selects language `index` in the combo box by the selection rule; returns the index
  // that became the language index.
  int SelectLanguage(int index);
  // Puts the chosen language on every text of the window.
  void ApplyLanguage();
  // The folder dialog; false when the user cancelled. Tests and hosts replace it.
  using FolderChooser = std::function<bool(std::string& folder)>;
  static void SetFolderChooser(FolderChooser chooser);
  // Browse: 0 when a folder was chosen, -1 when the dialog was cancelled.
  int Browse();
  // Free space of the folder's volume into the free-space text; false when unknown.
  bool MeasureFreeSpace(const std::string& folder);
  void ToggleSettingsPanel();
  void ToggleLicencePanel();
  int WindowHeight() const { return windowHeight_; }
  void SetWindowHeight(int height);
  bool IsWindowShown() const { return windowShown_; }
  void HideWindow() { windowShown_ = false; ViewStateChanged(); }
  void ShowWindow() { windowShown_ = true; ViewStateChanged(); }
  // Asks for the window to be centred on its screen; counts the requests.
  void CenterWindow() { ++centerRequests_; ViewStateChanged(); }
  int CenterRequests() const { return centerRequests_; }
  bool IsMinimized() const { return minimized_; }
  void SetMinimized(bool minimized) { minimized_ = minimized; ViewStateChanged(); }
  // Called on the window's thread after it was hidden or shown, minimised or restored,
  // changed its height or was asked to come to the front or to be centred, so that a
  // window on the screen follows; headless there is none.
  void SetViewStateHandler(std::function<void()> handler) { viewState_ = std::move(handler); }
  // The close button and its kin: ask with the close-confirmation kind, then close.
  void CloseRequest();
  // The window received its close message: the close point and its events.
  void OnClosing();
  // The close point of the window's state and its phase ("close01", "BeforeDownload").
  std::pair<std::string, std::string> ClosePoint() const;
  // The failure page's download link.
  void OpenAdviceUrl();
  ProgressCarousel* Carousel() const { return carousel_.get(); }
  int CarouselFrameCount() const { return m_iFrameCount; }
  int CarouselCurrent() const { return m_iCurrentFrame; }
  void StartCarousel();
  void StopCarousel();
 protected:
  // The window is gone: stop answering for the class, end the loop. The object goes
  // when its creator and every worker that still runs have let it go.
  virtual void OnFinalMessage();
  // Posts to this window on the loop; false when the window is gone.
  bool PostToWindow(uint32_t msg, uintptr_t wParam = 0);

 private:
  // Reactions to the install worker's messages and the progress timers.
  void OnInstallMessage(uint32_t msg, uintptr_t wParam);
  void OnTimer(uint32_t timerId);
  void ShowFailurePage();
  void ShowEndPage();
  bool FailureTextsShown() const;
  // The product start (install::StartProduct) for the product in `installDir`, from the
  // Start click or the install worker.
  void StartInstalledProduct(const std::string& installDir);
  // Hides the window and shows the starting window until it closes, then closes this
  // one (on the window's thread).
  void ShowStartingWindow(const std::string& quotedProgram, int gifDuration);
  // The install worker's attempt, on the worker's thread: the configuration choice,
  // then an InstallAttempt built from its record and the request.
  int RunInstallAttempt(const install::InstallRequest& request);
  // What the attempt tells the window (InstallUIMainWnd_install.cpp).
  class AttemptView;
  // What the checks (InstallUIMainWnd_checks.cpp) and the product start
  // (InstallUIMainWnd_launch.cpp) ask of the window.
  class ChecksView;
  class StartView;
  // A copy of the record for the window's own thread, taken under the lock, as the
  // asynchronous query may be taking its answer over meanwhile.
  config::CConfigure ConfigSnapshot() const;
  // What the funnel documents read from this window: registered with the usage-event
  // service at the start of the initialisation, withdrawn when the window object goes.
  class ReportFacts;
  std::shared_ptr<ReportFacts> reportFacts_;  // shared: its type is complete in one file only
  uint32_t initTick_ = 0;
  void RegisterForReports();
  void WithdrawFromReports();
  // The product version of the record, for the funnel documents; after each change of
  // the record, by the thread that changed it.
  void PublishProductVersion(const std::string& version);
  // Starts both server checks, their handles in slots 2 and 3.
  void StartServerChecks();

  // Window timers.
  enum : uint32_t {
    kTimerCarousel = 2000,
    kTimerVerifyProgress = 1920,
    kTimerSetupProgress = 1921,
    kTimerAutoInstall = 666,
    kTimerAutoRetry = 888,
  };

  // Settings page and view state (InstallUIMainWnd_settings.cpp).
  // Shared owners, so that the files that never touch them need not see their types.
  std::shared_ptr<uikit::HeadlessHost> host_;
  std::shared_ptr<ProgressCarousel> carousel_;
  std::vector<uikit::Control*> carouselDots_;
  int m_iFrameCount = 0;
  int m_iCurrentFrame = 1;
  int windowHeight_ = 560;
  bool windowShown_ = true;
  bool minimized_ = false;
  int centerRequests_ = 0;
  bool settingsOpen_ = false;
  bool licenceOpen_ = false;
  std::thread::id uiThread_;
  enum : uint32_t {
    kTimerSlideStep = 2001,  // one step of a carousel slide
    kMsgProgressChanged = uikit::WM_USER + 0x120,  // the worker moved the progress
    kMsgShowStarting = uikit::WM_USER + 0x121,     // the worker pressed Start: the starting window
  };
  // Counts the carousel frames, finds its dots, sets the first language, collapses.
  void InitViewState();
  // The progress page of an install attempt that has passed its checks.
  void ShowProgressPage();
  // The progress bar and label from the progress value (main thread).
  void RefreshProgress();
  void SlideCarouselTo(int dot);
  void OnCarouselStep();
  void OnSlideStep();
  void ViewStateChanged() {
    if (viewState_) viewState_();
  }
  std::function<void()> viewState_;
  bool unregistered_ = false;

  // The install worker's question for proxy credentials, waiting for the window's answer.
  // The window that goes answers it with nothing.
  struct ProxyQuestion {
    std::mutex mutex;
    std::condition_variable answeredOrGone;
    bool waiting = false, answered = false, given = false, gone = false;
    net::ProxyCredentials typed;
  };
  ProxyQuestion proxyQuestion_;
  // On the worker's thread: posts the question and waits for its answer.
  bool WaitForProxyCredentials(bool again, net::ProxyCredentials& typed);
  // On the window's thread: asks the user and hands the answer to the waiting worker.
  void AnswerProxyQuestion(bool again);
  void WithdrawProxyQuestion();
  // What a box shown over this window does to it.
  MessageBoxWnd::Owner BoxOwner();

  WorkerThreadSlots& threads_;
  std::string className_;
  uikit::MessageLoop* loop_ = nullptr;
  uikit::WindowId hwnd_ = 0;
  uikit::Page page_;
  std::string title_;
  // The record, shared with the settings page's question and the install worker.
  install::SharedConfiguration config_;
  platform::WindowBeacon beacon_;
  int raiseCount_ = 0;

  StartValues values_;
  // The product folder's language texts (the page "install_page" of the language file).
  std::string m_strProgressFormat;
  std::string m_strSpaceNeedFormat;
  std::string m_strSpaceFreeFormat;
  float m_fFreeSpaceGb = 0.0f;
  bool m_bAppendPackage = true;

  // Everything the window's thread shares with its workers and the reporting threads;
  // shared, since the facts given to the reporting service read it too.
  const std::shared_ptr<InstallState> state_ = std::make_shared<InstallState>();
  // The installation started last, as captured when it was asked for (window's thread).
  install::InstallRequest request_;
};

}  // namespace common
