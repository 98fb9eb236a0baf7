// The system's own message box, for the notices that no box of the skin carries. On the
// desktop a presenter shows the system's dialog; without one (headless) the notice is
// logged and answered with OK at once, so that no run waits for a user who is not there.
#pragma once
#include <functional>
#include <string>

namespace common {

namespace systembox {

// Shows the text with an OK button and an empty title; its answer (1 OK).
using Presenter = std::function<int(const std::string& text)>;
void SetPresenter(Presenter presenter);

// Shows `text` on the window's thread; 1 when answered with OK.
int ShowOk(const std::string& text);

}  // namespace systembox

}  // namespace common
