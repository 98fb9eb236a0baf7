// The settings page: the language list and what a language changes, the licence and
// settings panels with the window height, the install path and Browse; the window's
// view and the notifications it raises.
#include <sys/statvfs.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "Common/InstallUIMainWnd.h"
#include "Common/LanguageTable.h"
#include "Common/TextFormat.h"
#include "config/Configure.h"
#include "log/DiagnosticLog.h"
#include "package/SkinPackage.h"
#include "platform/FuntionImpl.h"
#include "platform/Paths.h"
#include "report/SingleUserLog.h"
#include "system/Shell.h"
#include "uikit/HeadlessHost.h"
#include "uikit/RichText.h"

namespace common {

namespace {

// Window heights with the licence/settings panel open and shut; the width never changes.
constexpr int kExpandedHeight = 560;
constexpr int kCollapsedHeight = 360;
constexpr int kWindowWidth = 650;

// The program's file name goes into a query: everything but the unreserved characters
// is percent-encoded, so a name with "&" or "#" cannot add to the request.
std::string QueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Each byte goes to isalnum as an unsigned char, so bytes above 127 arrive as valid arguments
    // rather than negative values.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Two uppercase hex digits from the high and low nibble: '&' (0x26) becomes "%26", a space
      // "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The licence link and the settings button share the panel: each opens it on its tab,
// closes it when it shows that tab already, and turns an open panel to its tab.
void TogglePanel(InstallUIMainWnd& window, bool& open, int tab) {
  uikit::Control* panel = window.GetPage().FindControl("set_layout");
  // Closing needs all three: the panel open, its control found and its current tab the one asked
  // for. When the panel control is missing, the window always grows and the flag becomes open.
  if (open && panel && panel->GetCurSel() == tab) {
    window.SetWindowHeight(kCollapsedHeight);
    open = false;
    return;
  }
  if (panel) panel->SelectItem(tab);
  // An open panel switched to another tab gets the same expanded height again.
  window.SetWindowHeight(kExpandedHeight);
  open = true;
}

// The chooser is process-wide and may be set from another thread, so Browse copies it under this
// mutex before calling it.
std::mutex g_chooserMutex;
InstallUIMainWnd::FolderChooser g_chooser;

}  // namespace

uikit::HeadlessHost& InstallUIMainWnd::Host() {
  if (!host_) {
    // Created on first use and sized to the stored windowHeight_, so a height set before the host
    // existed is applied here.
    host_ = std::make_shared<uikit::HeadlessHost>(page_, &package::SkinPackage::Process());
    host_->View().SetSize(kWindowWidth, windowHeight_);
    // Clicks go to OnClick and every other notification to Notify. The lambda captures this, so
    // the host must not outlive the window.
    host_->View().SetNotifyHandler([this](const uikit::Notify& msg) {
      if (msg.type == "click")
        OnClick(msg.sender);
      else
        Notify(msg);
    });
  }
  return *host_;
}

void InstallUIMainWnd::SetWindowHeight(int height) {
  // The height is stored even without a host, so that Host() can apply it later; ViewStateChanged
  // runs in both cases.
  windowHeight_ = height;
  if (host_) host_->View().SetSize(kWindowWidth, height);
  ViewStateChanged();
}

void InstallUIMainWnd::Notify(const uikit::Notify& msg) {
  if (!msg.sender) return;
  const std::string& name = msg.sender->GetName();
  if (msg.type == "link") {
    if (name == "license_link") ToggleLicencePanel();
    else if (name == "text_fail_advice") OpenAdviceUrl();
  } else if (msg.type == "itemselect" && name == "language_combox") {
    // The combo's current row becomes the language index directly, so the combo's rows must keep
    // the language table's index order.
    state_->SetLanguageIndex(msg.sender->GetCurSel());
    ApplyLanguage();
  } else if (msg.type == "selectchanged" && uikit::IsSelected(*msg.sender)) {
    for (size_t i = 0; i < carouselDots_.size(); ++i)
      if (carouselDots_[i] == msg.sender) SlideCarouselTo(static_cast<int>(i) + 1);
  }
}

bool InstallUIMainWnd::OnSettingsClick(const std::string& name) {
  if (name == "minbtn" || name == "install_minbtn") {
    SetMinimized(true);
  } else if (name == "license_checkbox") {
    // The click comes before the box toggles: the button follows the state to come.
    uikit::Control* box = page_.FindControl("license_checkbox");
    if (uikit::Control* install = page_.FindControl("install_btn"))
      if (box) uikit::SetEnabled(*install, !uikit::IsSelected(*box));
  } else if (name == "install_setting") {
    ToggleSettingsPanel();
  } else if (name == "browser_btn") {
    Browse();
  } else if (name == "step_last") {
    StopCarousel();
    if (uikit::Control* tab = page_.FindControl("main_tablayout")) tab->SelectItem(0);
  } else if (name == "finish_btn") {
    PostToWindow(uikit::WM_CLOSE);
  } else {
    // False tells the caller the name is not a settings control; handled names fall through to the
    // repaint below.
    return false;
  }
  if (host_) host_->View().Invalidate();
  return true;
}

int InstallUIMainWnd::SelectLanguage(int index) {
  // Falls back in order: the requested row if it exists and is visible, else row 0 if visible,
  // else the first visible row. With none visible, row 0 is still selected. For example, a hidden
  // index 5 with row 0 visible gives 0.
  int result = 0;
  if (uikit::Control* combo = page_.FindControl("language_combox")) {
    auto shown = [combo](int i) {
      uikit::Control* item = i >= 0 ? combo->GetItemAt(i) : nullptr;
      return item && item->IsVisible();
    };
    if (shown(index)) {
      result = index;
    } else if (!shown(0)) {
      for (int i = 0; i < combo->GetCount(); ++i)
        if (shown(i)) {
          result = i;
          break;
        }
    }
    combo->SelectItem(result);
  }
  // Without the combo the state gets 0, whatever index was asked for.
  state_->SetLanguageIndex(result);
  return result;
}

void InstallUIMainWnd::ApplyLanguage() {
  const int index = state_->LanguageIndex();
  // The licence text is copied from the language's own licence control into license_text. The
  // layout height comes from the table and depends on the site id.
  if (uikit::Control* licence = page_.FindControl(language::LicenceControl(index))) {
    if (uikit::Control* text = page_.FindControl("license_text")) text->SetText(licence->GetText());
    if (uikit::Control* layout = page_.FindControl("license_text_layout"))
      layout->SetAttribute("height", std::to_string(language::LicenceHeight(index, values_.m_iSiteId)));
  }
  language::Entries entries;
  if (language::ReadPage(index, "install_page", entries)) {
    // Walked from last to first, so when a name appears twice, the entry earliest in the file is
    // applied last and wins.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->first == "install_label") m_strProgressFormat = it->second;
      else if (it->first == "space_need") m_strSpaceNeedFormat = it->second;
      else if (it->first == "space_free") m_strSpaceFreeFormat = it->second;
      if (uikit::Control* c = page_.FindControl(it->first)) c->SetText(it->second);
      // The picture buttons are named for assistive technology (and their tooltips) by
      // the texts of the buttons with the same effect; a carousel dot by its caption.
      const char* pictured = it->first == "install_closebtn" ? "closebtn" : it->first == "install_minbtn" ? "minbtn" : nullptr;
      std::string dot;
      // "anima_text_" has 11 characters, so "anima_text_3" names the dot "image_play_option3".
      if (it->first.rfind("anima_text_", 0) == 0) dot = "image_play_option" + it->first.substr(11);
      // A control gets a tooltip when it is one of the two picture buttons or a dot that exists,
      // and the tooltip is the rich text reduced to plain text.
      if (uikit::Control* c = pictured ? page_.FindControl(pictured) : dot.empty() ? nullptr : page_.FindControl(dot))
        c->SetAttribute("tooltip", uikit::ParseRichText(it->second).PlainText());
    }
  }
  // Refilled after the loop so the format just read is used; m_fFreeSpaceGb keeps its last
  // measured value.
  if (uikit::Control* c = page_.FindControl("space_free"))
    c->SetText(textformat::WithNumber(m_strSpaceFreeFormat, m_fFreeSpaceGb));
  if (uikit::Control* c = page_.FindControl("space_need"))
    c->SetText(textformat::WithText(m_strSpaceNeedFormat, page_.ReadLabelText("ProductSize")));
  // Both stay shown whatever the language file holds.
  for (const char* name : {"install_setting", "license_link"})
    if (uikit::Control* c = page_.FindControl(name)) c->SetVisible(true);
  if (host_) host_->View().Invalidate();
}

void InstallUIMainWnd::ToggleSettingsPanel() { TogglePanel(*this, settingsOpen_, 1); }

void InstallUIMainWnd::ToggleLicencePanel() { TogglePanel(*this, licenceOpen_, 0); }

void InstallUIMainWnd::SetFolderChooser(FolderChooser chooser) {
  std::lock_guard<std::mutex> lock(g_chooserMutex);
  g_chooser = std::move(chooser);
}

// Returns -1 when there is no chooser, the chooser reports a cancel or the folder is empty, and 0
// once the path edit is filled.
int InstallUIMainWnd::Browse() {
  FolderChooser chooser;
  {
    std::lock_guard<std::mutex> lock(g_chooserMutex);
    chooser = g_chooser;
  }
  // Without a dialog (no display) browsing is a cancelled dialog.
  std::string folder;
  if (!chooser || !chooser(folder) || folder.empty()) return -1;
  // Space is measured on the folder as chosen, before the fixed folder name is appended.
  MeasureFreeSpace(folder);
  // The fixed folder name is appended unless it already appears anywhere in the path, so "/opt"
  // becomes "/opt/" followed by that name.
  if (folder.find("Vexlor") == std::string::npos) {
    // The folder is non-empty here, so back() is valid.
    if (folder.back() != '/') folder += '/';
    folder += "Vexlor";
  }
  if (uikit::Control* edit = page_.FindControl("install_file_path_edit")) edit->SetText(folder);
  if (host_) host_->View().Invalidate();
  return 0;
}

bool InstallUIMainWnd::MeasureFreeSpace(const std::string& folder) {
  // Zero-initialised; its fields are read only when statvfs succeeds.
  struct statvfs st {};
  // The volume's free bytes, not the caller's share of them.
  const bool ok = statvfs(folder.c_str(), &st) == 0;
  if (ok) {
    // f_bfree counts blocks of f_frsize bytes. The product, taken in double and divided by 1024
    // three times, gives GiB: 2,621,440 blocks of 4096 bytes make 10.0.
    m_fFreeSpaceGb = static_cast<float>(static_cast<double>(st.f_bfree) * st.f_frsize / 1024 / 1024 / 1024);
    if (uikit::Control* c = page_.FindControl("space_free"))
      c->SetText(textformat::WithNumber(m_strSpaceFreeFormat, m_fFreeSpaceGb));
  }
  // The needed-space text is refreshed even when measuring failed, and the free-space text then
  // keeps its old value.
  if (uikit::Control* c = page_.FindControl("space_need"))
    c->SetText(textformat::WithText(m_strSpaceNeedFormat, page_.ReadLabelText("ProductSize")));
  return ok;
}

void InstallUIMainWnd::OpenAdviceUrl() {
  report::CSingleUserLog::Instance()->AddUserLog("Download", "8-2.ClickInstallLink",
                                                 state_->IsRetry() ? "Retry" : "First", false);
  // A URL already in use wins; the configuration is searched only without one.
  std::string url = GetUrlUsed();
  if (url.empty()) {
    const config::CConfigure config = ConfigSnapshot();
    const int type = config.Downloader_type;
    for (const std::string& candidate : config.RemotePaths) {
      const bool cdn = FuntionImpl::IsCdnUrl(candidate);
      // Types 1 and 3 take the first non-CDN path and type 2 the first CDN path. Any other type
      // finds nothing and returns without opening.
      if (((type == 1 || type == 3) && !cdn) || (type == 2 && cdn)) {
        url = candidate;
        break;
      }
    }
    if (url.empty()) return;
  }
  const std::string program = platform::ProgramPath();
  // Without a slash, find_last_of gives npos, and npos+1 wraps to 0, so the whole path becomes the
  // name.
  const std::string fileName = program.substr(program.find_last_of('/') + 1);
  // The package query is added only when m_bAppendPackage is set and the file name holds an
  // underscore, and the name is percent-encoded first.
  if (m_bAppendPackage && fileName.find('_') != std::string::npos) url += "?package=" + QueryValue(fileName);
  LOG(INFO) << " Open Advice Url: " << url;
  int lastError = 0;
  FuntionImpl::Shell().Open(url, lastError);
}

}  // namespace common
