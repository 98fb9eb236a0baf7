// What assistive technology (a screen reader, a switch device) learns of a page: which
// of its controls it perceives, in which role, under which name and in which state. The
// kit decides it, so every host tells the same; a host with an accessibility bus (the
// desktop one) publishes it.
//
// The tree holds the shown controls a user reads or uses; the layouts between them are
// left out, except a scrolling container, which holds what it scrolls. A rich text holds
// its links, a combo box the list of its items. A control is named by its own text, or
// by the text of the label that names it: a label whose "labelfor" attribute is the
// control's name (an edit box and a combo box take only that, their text being their
// value), or by its tooltip.
#pragma once
#include <string>
#include <vector>

#include "uikit/Control.h"
#include "uikit/Images.h"

namespace uikit {

class Page;
class PageView;

enum class Role {
  PushButton,
  CheckBox,
  RadioButton,
  Link,
  Label,
  Entry,
  ComboBox,
  List,
  ListItem,
  ProgressBar,
  ScrollPane,
};

struct AccessibleNode {
  Control* control = nullptr;  // a list's: its combo box
  int link = -1;               // a link: its index in the text
  Role role = Role::Label;
  std::vector<AccessibleNode> children;
  bool SameAs(const AccessibleNode& o) const { return control == o.control && link == o.link && role == o.role; }
};

// The page as laid out now (the caller lays it out first).
std::vector<AccessibleNode> AccessibleTree(PageView& view);

// The control's role; false when the control is not perceived on its own (layouts, empty
// labels, pictures).
bool RoleOf(const Control& c, Role& role);

// The text a control shows, without markup, its blanks as they are.
std::string ShownText(const Control& c);
// A text as it is spoken: runs of blanks and line breaks as one blank, none at the ends.
std::string FoldBlanks(const std::string& text);

// The label whose "labelfor" names the control, or null.
const Control* LabelOf(const Page& page, const Control& c);

// The node's name: blanks folded and trimmed.
std::string AccessibleName(const Page& page, const AccessibleNode& node);

struct AccessibleState {
  bool enabled = true;
  bool focusable = false;
  bool focused = false;    // the page's focus (the host adds whether its window has it)
  bool checkable = false;
  bool checked = false;
  bool selected = false;   // a list item: the combo box's choice
  bool expanded = false;   // a combo box with its drop-down open
  bool editable = false;
  bool showing = false;    // inside what its parents show
};
AccessibleState StateOf(PageView& view, const AccessibleNode& node);

// Where the node lies on the page; empty when nothing of it shows.
Rect AccessibleRect(PageView& view, const AccessibleNode& node);

// The text a node offers to be read: a label's, an edit box's, a link's. A password box
// offers one '*' per character, never what was typed.
std::string AccessibleText(const AccessibleNode& node);

// An edit box whose text is masked (password="true"): assistive technology reads it as a
// password field.
bool IsPasswordEntry(const Control& c);

// "push button", "check box", ...: the names assistive technology gives the roles.
const char* RoleName(Role role);

}  // namespace uikit
