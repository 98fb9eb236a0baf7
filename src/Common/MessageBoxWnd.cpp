/*
 * Shows a modal message box. The constructor loads the page chosen by kind and fills its texts and
 * icon from the language file. ShowModal registers with the owner's loop and waits until result_
 * is set, and clicks, escape, the automatic-yes timer and WM_CLOSE all end in Close. The first
 * answer is kept and later clicks are ignored. A process-wide responder, copied under its mutex,
 * decides who answers. Without one the box clicks yes itself, or, in automatic-run mode with only
 * a yes button, lets a timer do it.
 */
#include "Common/MessageBoxWnd.h"

#include <mutex>

#include "Common/LanguageTable.h"
#include "flow/FlowCatalogue.h"
#include "package/SkinPackage.h"
#include "platform/FuntionImpl.h"
#include "uikit/HeadlessHost.h"

namespace common {

namespace {

const char kHelpIcon[] = "skin\\message_help.png";
const char kExclamationIcon[] = "skin\\message_exclamation.png";
// The timer id, set on the box's own registration id and used only for the automatic yes.
constexpr uint32_t kTimerAutoYes = 1;

struct KindTexts {
  const char* icon;
  const char* describe;
  const char* question;
  const char* yes;
  const char* no;
  bool bothButtons;
};

// Rows in kind order. MsgFinish and MsgNetFrameDownload have none: the first shows empty
// texts, the second keeps its own page's.
const KindTexts* TextsOf(int kind) {
  // Indexed by kind, so the rows must follow flow's kind order; a row whose describe is null marks
  // a kind without texts.
  static const KindTexts kRows[] = {
      {kHelpIcon, "ReplaceDesText", "ReplaceQueText", "ReplaceText", "CancelText", true},
      {nullptr, nullptr, nullptr, nullptr, nullptr, true},
      {kHelpIcon, "CancelDesText", "CancelQueText", "YesText", "NoText", true},
      {kHelpIcon, "AppExistDesText", "AppExistQueText", "OkButtonText", "NoText", false},
      {kExclamationIcon, "PathErrorDesText", "", "OkButtonText", "", false},
      {nullptr, nullptr, nullptr, nullptr, nullptr, false},
      {kExclamationIcon, "InstallRunTimeOutDesText", "InstallRunTimeOutQueText", "ConfirmText", "CancelText", false},
      {kExclamationIcon, "MD5FailDesText", "MD5FailQueText", "ConfirmText", "CancelText", false},
      {kExclamationIcon, "UrlFailDexText", "UrlFailQueText", "ConfirmText", "CancelText", false},
      {kExclamationIcon, "InternetFailDesText", "InternetFailQueText", "ConfirmText", "CancelText", false},
      {kExclamationIcon, "InternetTimeoutDesText", "InternetTimeoutQueText", "ConfirmText", "CancelText", false},
      {kExclamationIcon, "NoEnoughSpaceDesText", "", "OkButtonText", "", false},
      {kExclamationIcon, "ClickShortcutToLaunchText", "", "ConfirmText", "", false},
      {kExclamationIcon, "NotSupportSystemDesText", "", "OkButtonText", "", false},
      {kExclamationIcon, "NoRunnerDesText", "", "OkButtonText", "", false},
      {kExclamationIcon, "RunnerLacksDesText", "", "OkButtonText", "", false},
      {kHelpIcon, "ProxyAuthDesText", "", "OkButtonText", "CancelText", true},
      {kExclamationIcon, "ProxyAuthAgainDesText", "", "OkButtonText", "CancelText", true},
  };
  // Compilation fails when the number of kinds changes without a matching row.
  static_assert(sizeof(kRows) / sizeof(kRows[0]) == flow::MsgLastKind + 1, "a row per kind");
  // Out-of-range kinds and kinds without texts give null, which ApplyTexts treats as clearing the
  // main texts.
  if (kind < 0 || kind > flow::MsgLastKind || !kRows[kind].describe) return nullptr;
  return &kRows[kind];
}

std::mutex g_responderMutex;
MessageBoxWnd::Responder g_responder;

}  // namespace

void MessageBoxWnd::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(g_responderMutex);
  g_responder = std::move(responder);
}

const char* MessageBoxWnd::PageFor(int kind) {
  if (kind == flow::MsgNetFrameDownload) return "MessageBox_down.xml";
  if (kind == flow::MsgNoRunner || kind == flow::MsgRunnerLacks) return "MessageBox_tall.xml";
  if (IsProxyQuestion(kind)) return "MessageBox_proxy.xml";
  return "MessageBox.xml";
}

MessageBoxWnd::MessageBoxWnd(int kind, int languageIndex) : kind_(kind), languageIndex_(languageIndex) {
  page_.Load(PageFor(kind));
  // MsgNetFrameDownload keeps the texts written into its own page.
  if (kind != flow::MsgNetFrameDownload) ApplyTexts();
}

MessageBoxWnd::~MessageBoxWnd() {
  // Unregisters when destroyed while still registered, so the loop is not left holding this box.
  if (owner_.loop && id_) owner_.loop->Unregister(id_);
}

uikit::HeadlessHost& MessageBoxWnd::Host() {
  if (!host_) {
    host_ = std::make_shared<uikit::HeadlessHost>(page_, &package::SkinPackage::Process());
    host_->View().SetNotifyHandler([this](const uikit::Notify& msg) {
      if (msg.type == "click" && msg.sender) OnClick(msg.sender->GetName());
      if (msg.type == "escape") OnEscape();
    });
  }
  return *host_;
}

void MessageBoxWnd::ApplyTexts() {
  language::Entries entries;
  // A language file that cannot be read leaves the page's own texts.
  if (!language::ReadPage(languageIndex_, "message_page", entries)) {
    // When the page is missing but the file loads, entries stay empty and the main texts below are
    // cleared; only a file that cannot be loaded returns early.
    uikit::Page file;
    if (!file.Load(std::string("language/") + language::FileName(languageIndex_))) return;
  }
  // A null id or an absent entry gives an empty text; the first entry with the id wins.
  auto text = [&entries](const char* id) {
    if (id)
      for (const auto& e : entries)
        if (e.first == id) return e.second;
    return std::string();
  };
  // An empty entry list counts as no row, so nothing sets the icon or hides btn_no.
  const KindTexts* row = entries.empty() ? nullptr : TextsOf(kind_);
  auto set = [this](const char* name, const std::string& value) {
    if (uikit::Control* c = page_.FindControl(name)) c->SetText(value);
  };
  set("msg_describe", row ? text(row->describe) : std::string());
  set("msg_question", row ? text(row->question) : std::string());
  set("btn_yes", row ? text(row->yes) : std::string());
  set("btn_no", row ? text(row->no) : std::string());
  set("proxy_user_label", text("ProxyUserText"));
  set("proxy_password_label", text("ProxyPasswordText"));
  // The picture button that closes the box is named by the language's "Cancel".
  if (uikit::Control* close = page_.FindControl("closebtn")) close->SetAttribute("tooltip", text("CancelText"));
  // Kinds without a row keep the page's icon and both buttons.
  if (!row) return;
  if (uikit::Control* icon = page_.FindControl("iconimage")) icon->SetAttribute("bkimage", row->icon);
  // One-button kinds hide btn_no, and its visibility is what ShowModal, OnClick and OnEscape test.
  if (!row->bothButtons)
    if (uikit::Control* no = page_.FindControl("btn_no")) no->SetVisible(false);
}

int MessageBoxWnd::ShowModal(const Owner& owner) {
  owner_ = owner;
  if (owner_.restore) owner_.restore();
  shown_ = true;
  // A repeated ShowModal starts unanswered again.
  result_ = 0;
  if (owner_.loop) id_ = owner_.loop->Register(this);
  const uikit::Control* no = page_.FindControl("btn_no");
  const bool yesOnly = !no || !no->IsVisible();
  // In automatic-run mode with only a yes button, a timer of 1000 answers yes through
  // HandleMessage.
  if (FuntionImpl::IsAutoRun() && yesOnly && owner_.loop) owner_.loop->SetTimer(id_, kTimerAutoYes, 1000);

  Responder responder;
  {
    std::lock_guard<std::mutex> lock(g_responderMutex);
    responder = g_responder;
  }
  // When neither a responder nor the timer will answer, yes is clicked at once so the loop below
  // does not wait forever. With no loop and no answer, the result stays 0.
  if (responder)
    responder(*this);
  else if (!(FuntionImpl::IsAutoRun() && yesOnly && owner_.loop))
    OnClick("btn_yes");
  // Runs the loop until an answer arrives; skipped when the responder has already answered.
  if (!result_ && owner_.loop) owner_.loop->RunUntil([this] { return result_ != 0; });
  if (owner_.loop && id_) {
    owner_.loop->Unregister(id_);
    id_ = 0;
  }
  shown_ = false;
  // Anything but 1 is reported as 2, including 0 when no answer came.
  return result_ == 1 ? 1 : 2;
}

void MessageBoxWnd::HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t) {
  if (msg == uikit::WM_TIMER && wParam == kTimerAutoYes) {
    // The timer acts once: it is killed before yes is clicked.
    owner_.loop->KillTimer(id_, kTimerAutoYes);
    OnClick("btn_yes");
  } else if (msg == uikit::WM_CLOSE) {
    Close(2);
  }
}

void MessageBoxWnd::Close(int result) {
  // The first answer sticks; a later Close only marks the box hidden.
  if (!result_) result_ = result;
  shown_ = false;
}

void MessageBoxWnd::OnClick(const std::string& name) {
  if (result_) return;
  // These two kinds ask the owner to clear the app data on close and on yes, but not on no.
  const bool clearsDownload = kind_ == flow::MsgInstallRunTimeout || kind_ == flow::MsgMd5Fail;
  if (name == "closebtn") {
    if (clearsDownload && owner_.loop) owner_.loop->Post(owner_.window, flow::WM_CLEAR_APP_DATA);
    Close(2);
  } else if (name == "minbtn") {
    // Minimising leaves the box unanswered.
    minimized_ = true;
  } else if (name == "btn_yes") {
    // A yes to Finish or Cancel hides the owner window before the box closes.
    if (kind_ == flow::MsgFinish || kind_ == flow::MsgCancel) {
      shown_ = false;
      if (owner_.hide) owner_.hide();
    } else if (clearsDownload && owner_.loop) {
      owner_.loop->Post(owner_.window, flow::WM_CLEAR_APP_DATA);
    }
    Close(1);
  } else if (name == "btn_no") {
    const uikit::Control* no = page_.FindControl("btn_no");
    // A hidden no button ignores clicks by that name.
    if (no && no->IsVisible()) Close(2);
  }
}

bool MessageBoxWnd::IsProxyQuestion(int kind) {
  return kind == flow::MsgProxyCredentials || kind == flow::MsgProxyCredentialsAgain;
}

bool MessageBoxWnd::TakeProxyCredentials(net::ProxyCredentials& typed) {
  uikit::Control* user = page_.FindControl("proxy_user");
  uikit::Control* password = page_.FindControl("proxy_password");
  // The fields are left untouched when the box is not a proxy question.
  if (!IsProxyQuestion(kind_) || !user || !password) return false;
  typed.user = user->GetText();
  typed.password = password->GetText();
  // Emptied right after reading, so a second take finds nothing.
  user->SetText(std::string());
  password->SetText(std::string());
  // Without a user name there is nothing to offer the proxy.
  return !typed.user.empty();
}

void MessageBoxWnd::OnEscape() {
  const uikit::Control* no = page_.FindControl("btn_no");
  // Escape on a one-button box acts as the close button, so it still answers 2 and, for the
  // timeout and MD5 kinds, clears the app data.
  OnClick(no && no->IsVisible() ? "btn_no" : "closebtn");
}

}  // namespace common
