#include "Common/DesktopWindows.h"
#include "Common/SystemBox.h"

#include "Common/CAlientWnd.h"
#include "Common/InstallUIMainWnd.h"
#include "Common/MessageBoxWnd.h"
#include "package/SkinPackage.h"
#include "uikit/Accessibility.h"
#include "uikit/PageView.h"

namespace common {

namespace {

const char kIcon[] = "skin/logo.png";

// The folder the chooser opens in: the path box's, or the nearest folder above it.
std::string ExistingFolderOf(std::string path) {
  while (!path.empty() && !g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return path;
}

}  // namespace

// What the desktop window shows of the main window's state.
struct DesktopWindows::Applied {
  bool shown = true;
  bool minimized = false;
  int height = 0;
  int raises = 0;
  int centerings = 0;
};

DesktopWindows::DesktopWindows(InstallUIMainWnd& window, uikit::MessageLoop& loop, const std::string& title)
    : window_(window),
      loop_(loop),
      title_(title),
      main_(window.GetPage(), &package::SkinPackage::Process(), loop),
      applied_(new Applied),
      self_(std::make_shared<DesktopWindows*>(this)) {
  main_.View().SetNotifyHandler([this](const uikit::Notify& n) {
    if (n.type == "click")
      window_.OnClick(n.sender);
    else
      window_.Notify(n);
  });
  main_.Create(title);
  main_.SetIcon(kIcon);
  applied_->shown = window.IsWindowShown();
  applied_->minimized = window.IsMinimized();
  applied_->height = window.WindowHeight();
  applied_->raises = window.RaiseCount();
  applied_->centerings = window.CenterRequests();
  main_.Resize(main_.View().Width(), applied_->height);
  main_.CenterOnScreen();

  std::weak_ptr<DesktopWindows*> self = self_;
  window.SetViewStateHandler([self] {
    if (std::shared_ptr<DesktopWindows*> alive = self.lock()) (*alive)->Follow();
  });
  MessageBoxWnd::SetResponder([this](MessageBoxWnd& box) { ShowBox(box); });
  systembox::SetPresenter(
      [this](const std::string& text) { return uikit::SystemMessageBox(loop_, &main_, text, "", uikit::MB_OK); });
  InstallUIMainWnd::SetFolderChooser([this](std::string& folder) { return ChooseFolder(folder); });
  CAlientWnd::SetPresenter(
      [this](CAlientWnd& starting, const std::function<bool()>& closed) { ShowStarting(starting, closed); });
  if (applied_->shown) main_.Show();
  if (applied_->minimized) main_.Minimize();
}

DesktopWindows::~DesktopWindows() {
  MessageBoxWnd::SetResponder(nullptr);
  systembox::SetPresenter(nullptr);
  InstallUIMainWnd::SetFolderChooser(nullptr);
  CAlientWnd::SetPresenter(nullptr);
}

void DesktopWindows::Follow() {
  if (loop_.QuitPosted()) return;  // the window may be going
  Applied& a = *applied_;
  if (window_.WindowHeight() != a.height) {
    a.height = window_.WindowHeight();
    main_.Resize(main_.View().Width(), a.height);
  }
  if (window_.CenterRequests() != a.centerings) {
    a.centerings = window_.CenterRequests();
    main_.CenterOnScreen();  // at the size just asked for
  }
  if (window_.IsWindowShown() != a.shown) {
    a.shown = window_.IsWindowShown();
    if (a.shown)
      main_.Show();
    else
      main_.Hide();
  }
  if (window_.RaiseCount() != a.raises) {
    a.raises = window_.RaiseCount();
    main_.Present();
    if (window_.IsMinimized()) window_.SetMinimized(false);  // comes back here, restored
  }
  if (window_.IsMinimized() != a.minimized) {
    a.minimized = window_.IsMinimized();
    if (a.minimized)
      main_.Minimize();
    else
      main_.Present();
  }
}

namespace {

// The box's own window on `loop`, centred over `owner` (modal over it) or on the screen,
// until the box is answered or a quit comes (the box then answers "no"). `title` names
// the program's dialog for assistive technology.
void RunBox(MessageBoxWnd& box, uikit::MessageLoop& loop, uikit::DesktopHost* owner,
            const std::string& title) {
  uikit::DesktopHost host(box.GetPage(), &package::SkinPackage::Process(), loop);
  host.View().SetNotifyHandler([&box](const uikit::Notify& n) {
    if (n.type == "click" && n.sender) box.OnClick(n.sender->GetName());
    if (n.type == "escape") box.OnEscape();
  });
  host.Create(MessageBoxWnd::Title());
  host.SetIcon(kIcon);
  if (owner)
    host.CenterOver(*owner);
  else
    host.CenterOnScreen();
  // A screen reader reads it as a dialog of the program with its message; Return answers
  // with its first button, as the focus rests there (but for the proxy's question).
  const uikit::Control* text = box.GetPage().FindControl("msg_describe");
  host.SetAccessibleDialog(title, text ? uikit::FoldBlanks(uikit::ShownText(*text)) : std::string());
  // The proxy's question starts in its user name field, ready for typing.
  uikit::Control* first = box.GetPage().FindControl("proxy_user");
  host.View().SetFocus(first ? first : box.GetPage().FindControl("btn_yes"), -1, first != nullptr);
  host.RunModal(owner, [&box] { return box.Result() != 0; });
}

}  // namespace

void DesktopWindows::ShowBox(MessageBoxWnd& box) { RunBox(box, loop_, &main_, title_); }

void DesktopWindows::ShowLoneBox(MessageBoxWnd& box, uikit::MessageLoop& loop) {
  RunBox(box, loop, nullptr, MessageBoxWnd::Title());
}

void DesktopWindows::ShowStarting(CAlientWnd& starting, const std::function<bool()>& closed) {
  uikit::DesktopHost host(starting.GetPage(), &package::SkinPackage::Process(), loop_);
  host.Create(starting.Title());
  host.SetIcon(kIcon);
  host.CenterOnScreen();
  // The main window is hidden by now: nothing to be modal over.
  host.RunModal(nullptr, closed);
}

bool DesktopWindows::ChooseFolder(std::string& folder) {
  std::string title = "Browse";
  if (const uikit::Control* browse = window_.GetPage().FindControl("browser_btn"))
    if (!browse->GetText().empty()) title = browse->GetText();
  if (const uikit::Control* edit = window_.GetPage().FindControl("install_file_path_edit"))
    folder = ExistingFolderOf(edit->GetText());
  return uikit::ChooseFolder(loop_, &main_, title, folder);
}

}  // namespace common
