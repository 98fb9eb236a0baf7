// The program's own modal message box: an icon, a text and one or two buttons whose
// texts come from the page "message_page" of the language file.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "flow/FlowCatalogue.h"
#include "net/ProxyCredentials.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"

namespace uikit {
class HeadlessHost;
}

namespace common {

class MessageBoxWnd : public uikit::MessageTarget {
 public:
  // What the box does to the window it is shown over.
  struct Owner {
    uikit::MessageLoop* loop = nullptr;  // the loop the box runs modally on; null: none
    uikit::WindowId window = 0;          // gets WM_CLEAR_APP_DATA (MsgInstallRunTimeout, MsgMd5Fail)
    std::function<void()> hide;          // a "yes" to MsgFinish and MsgCancel hides it
    std::function<void()> restore;       // brought back from minimised when the box shows
  };
  // Answers a box that is showing, on the loop's thread: a host shows it to the user,
  // a test clicks its controls. Without one, the box answers with its yes button (in
  // automatic-run mode a box with one button waits for its timer instead).
  using Responder = std::function<void(MessageBoxWnd& box)>;
  static void SetResponder(Responder responder);

  // `kind` is a flow::EnumMsgType.
  MessageBoxWnd(int kind, int languageIndex);
  ~MessageBoxWnd() override;
  MessageBoxWnd(const MessageBoxWnd&) = delete;
  MessageBoxWnd& operator=(const MessageBoxWnd&) = delete;

  static const char* GetWindowClassName() { return "MESSAGEBOX_UI_Frame"; }
  static const char* Title() { return "MSGUIDemo"; }
  // "MessageBox_down.xml" for MsgNetFrameDownload, "MessageBox_tall.xml" for the boxes
  // that name packages to install (MsgNoRunner, MsgRunnerLacks), "MessageBox_proxy.xml"
  // for the proxy's questions, else "MessageBox.xml".
  static const char* PageFor(int kind);
  // MsgProxyCredentials or MsgProxyCredentialsAgain: a box with a user name and a
  // password field.
  static bool IsProxyQuestion(int kind);
  // The proxy question's fields, which are emptied; false when the box has none or the
  // user name is empty.
  bool TakeProxyCredentials(net::ProxyCredentials& typed);

  // Shows the box and runs it until it closes: 1 yes/OK, 2 no or close (also when the
  // program quits meanwhile).
  int ShowModal(const Owner& owner);

  int Kind() const { return kind_; }
  uikit::Page& GetPage() { return page_; }
  uikit::HeadlessHost& Host();
  bool IsShown() const { return shown_; }
  bool IsMinimized() const { return minimized_; }
  // 1 yes/OK, 2 no or close once answered; 0 while it waits for an answer.
  int Result() const { return result_; }

  void HandleMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  void OnClick(const std::string& name);
  // Escape: the box's "no" when it shows one, else its close button.
  void OnEscape();

 private:
  // Texts and icon of the kind in the box's language.
  void ApplyTexts();
  void Close(int result);

  int kind_;
  int languageIndex_;
  uikit::Page page_;
  std::shared_ptr<uikit::HeadlessHost> host_;
  Owner owner_;
  uikit::WindowId id_ = 0;
  int result_ = 0;
  bool shown_ = false;
  bool minimized_ = false;
};

}  // namespace common
