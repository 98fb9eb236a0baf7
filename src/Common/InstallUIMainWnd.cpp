#include "Common/InstallUIMainWnd.h"

#include <curl/curl.h>

#include <utility>
#include <vector>

#include "config/Configure.h"
#include "flow/FlowCatalogue.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "system/SystemInfo.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "report/WebLogLibrary.h"

namespace common {

InstallUIMainWnd::InstallUIMainWnd(WorkerThreadSlots& threads, std::string className)
    : threads_(threads), className_(std::move(className)) {}

InstallUIMainWnd::~InstallUIMainWnd() {
  WithdrawProxyQuestion();
  WithdrawFromReports();
  beacon_.Stop();
  if (loop_ && hwnd_ && !unregistered_) loop_->Unregister(hwnd_);
}

bool InstallUIMainWnd::PostToWindow(uint32_t msg, uintptr_t wParam) {
  return loop_ && loop_->Post(hwnd_, msg, wParam);
}

std::string InstallUIMainWnd::GetWindowClassName() const {
  return className_.empty() ? std::string("QV_UI_Frame") : className_;
}

bool InstallUIMainWnd::Create(uikit::MessageLoop& loop, const std::string& title) {
  if (weak_from_this().expired()) return false;
  loop_ = &loop;
  title_ = title;
  // A package without the page leaves an empty window whose labels read as empty,
  // as the kit does; the run still ends the orderly way.
  page_.Load(GetSkinFile());
  hwnd_ = loop.Register(this);
  // From here on a second start finds the window and asks it to come to the front.
  uikit::WindowId id = hwnd_;
  beacon_.Listen(GetWindowClassName(), [&loop, id] { loop.Post(id, uikit::WM_KIT_RAISE); });
  InitWindow();
  return true;
}

void InstallUIMainWnd::InitWindow() {
  RegisterForReports();
  threads_.Clear();
  // No retry yet, no address; the token of the program's name travels on until the
  // cross-end check says no.
  state_->StartOver();
  for (const char* name : {"text_fail_retry", "text_fail_advice", "img_warning"})
    if (uikit::Control* c = page_.FindControl(name)) c->SetVisible(false);

  // The hidden configuration labels.
  values_.m_iDownloaderId = page_.ReadLabelInt("Downloader_id");
  values_.m_iSiteId = page_.ReadLabelInt("Site_id");
  values_.m_iLanguageId = page_.ReadLabelInt("Language_id");
  values_.m_iGifDuration = page_.ReadLabelInt("Gif_duration");
  values_.m_iNeedStartFlag = page_.ReadLabelInt("NeedStart_flag");
  values_.m_iAdminFlag = page_.ReadLabelInt("admin_flag");
  values_.m_strSoftwareName = page_.ReadLabelText("Software_name");
  values_.m_strExtraDownloadUrl = page_.ReadLabelText("Extra_download_url");

  // The configuration record from the embedded file, not yet as the source.
  values_.m_iProductUrlIndex = -1;
  config_.Start(values_.m_iDownloaderId, values_.m_iLanguageId, values_.m_iSiteId, page_,
                [this](const std::string& version) { PublishProductVersion(version); });

  values_.m_strStartTimestamp = diaglog::StartTimestamp();
  values_.m_strDefaultInstallPath = platform::ProgramFilesFolder() + "/" + "Vexlor";
  if (uikit::Control* edit = page_.FindControl("install_file_path_edit"))
    edit->SetText(values_.m_strDefaultInstallPath);

  // The log goes into the alternate package folder.
  values_.m_strAlternatePackageFolder = diaglog::LogFolder(values_.m_strExtraDownloadUrl, values_.m_strSoftwareName);
  platform::CreateDirectories(values_.m_strAlternatePackageFolder);
  values_.m_strProductFolderName = values_.m_strSoftwareName;
  diaglog::Configure(values_.m_strAlternatePackageFolder + "/" +
                     diaglog::LogFileName(values_.m_strExtraDownloadUrl, values_.m_strStartTimestamp));

  CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
  if (code != CURLE_OK) LOG(INFO) << "curl_global_init is error  code  = " << code;

  StartServerChecks();

  int width = 0, height = 0;
  double scale = FuntionImpl::ScreenSize(width, height);
  LOG(INFO) << " Downloader version: " << FuntionImpl::FileVersionText(platform::ProgramPath())
            << ", 64Bit: " << (FuntionImpl::IsWow64() ? "True" : "False");
  const std::string noReports = report::ProcessWebLogProblem();
  if (!noReports.empty()) LOG(INFO) << " No usage reports: " << noReports;
  LOG(INFO) << " Screen: " << width << "*" << height << ", " << scale;
  LOG(INFO) << " Request For Product Config -- " << "[Downloader Id]: " << values_.m_iDownloaderId
            << " [Site Id]: " << values_.m_iSiteId << " [Language Id]: " << values_.m_iLanguageId;
  ReportWindowStart(width, height);

  // The language of the user's interface (the combo box's hidden languages fall back),
  // the carousel's frames and dots, the collapsed window.
  InitViewState();
  ReportShowTime();

  // Unattended runs click Install themselves.
  if (FuntionImpl::IsAutoRun() && loop_) loop_->SetTimer(hwnd_, kTimerAutoInstall, 2000);
}

void InstallUIMainWnd::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // A message box's loop may close the window while a reaction waits for its answer:
  // the object stays until the reaction has ended.
  const std::shared_ptr<InstallUIMainWnd> keep = shared_from_this();
  if (msg == uikit::WM_CLOSE) {
    OnClosing();
    OnFinalMessage();
    return;
  }
  switch (msg) {
    case uikit::WM_KIT_RAISE:
      // Another start asked for this window. The headless host has nothing to raise;
      // the desktop host brings its window to the front.
      ++raiseCount_;
      ViewStateChanged();
      break;
    case uikit::WM_TIMER:
      OnTimer(static_cast<uint32_t>(wParam));
      break;
    case kMsgProgressChanged:
      RefreshProgress();
      break;
    case kMsgShowStarting: {
      const std::pair<std::string, int> starting = state_->StartingWindow();
      ShowStartingWindow(starting.first, starting.second);
      break;
    }
    default:
      if (msg >= flow::WM_CLEAR_APP_DATA && msg <= flow::WM_PROXY_CREDENTIALS)
        OnInstallMessage(msg, wParam);
      break;
  }
}

void InstallUIMainWnd::OnFinalMessage() {
  WithdrawProxyQuestion();
  beacon_.Stop();
  if (loop_) {
    loop_->Unregister(hwnd_);
    unregistered_ = true;
    loop_->PostQuit(0);
  }
}

int InstallUIMainWnd::WaitForAllThreadExit(WorkerThreadSlots& threads, int limitMs) {
  LOG(INFO) << "InstallUIMainWnd WaitForAllThreadExit";
  // Threads that outlast their wait are kept here, never joined: the process ends
  // without them.
  static auto* leftBehind = new std::vector<std::shared_ptr<platform::ThreadHandle>>;
  for (int number = 1; number <= 5; ++number) {
    std::shared_ptr<platform::ThreadHandle>& handle = threads[number];
    if (!handle) continue;
    if (!handle->WaitFor(limitMs)) leftBehind->push_back(handle);
    handle.reset();
  }
  return 0;
}

}  // namespace common
