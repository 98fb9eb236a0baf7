// Every state of the program's windows that shows texts, in one language: the main
// window's pages and panels, each message-box kind and the starting window. The
// snapshot tool draws them and the text tests measure them, so both see the same pages.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace uikit {
class HeadlessHost;
}

namespace common {

namespace pagestates {

// The names of the states, in visiting order ("settings", "settings_panel", ...,
// "box_00" ... "box_18", "starting"; box_18 is a kind without texts).
std::vector<std::string> Names();

// Shows each state in language `index` (0-19, also the four the language list hides)
// and calls `visit` with its name and its laid-out view. The main window runs on a loop
// of its own and is closed before returning; its worker threads are waited for.
using Visit = std::function<void(const std::string& state, uikit::HeadlessHost& host)>;
void VisitAll(int index, const Visit& visit);

}  // namespace pagestates

}  // namespace common
