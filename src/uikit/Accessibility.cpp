/*
 * Turns a laid-out PageView into the tree assistive technology reads, and answers each node's
 * name, state, rectangle and text. AccessibleTree walks the page through Collect, which asks
 * RoleOf whether a control becomes a node. A control without a role leaves no node of its own, but
 * its children are added in its place. The later queries take nodes of that tree: a List node
 * shares its combo box's control, and Link nodes share their label's control, told apart by the
 * link index.
 */
#include "uikit/Accessibility.h"

#include <strings.h>

#include <algorithm>

#include "uikit/PageView.h"
#include "uikit/RichText.h"

namespace uikit {

namespace {

// Class names compare without case: "button" matches "Button".
bool Is(const Control& c, const char* cls) { return strcasecmp(c.GetClass().c_str(), cls) == 0; }
bool IsHtml(const Control& c) { return AttributeIsTrue(c.GetAttribute("showhtml")); }

}  // namespace

// "  a \n b  " becomes "a b": blanks before the first character only set the flag against an empty
// output, the run between a and b adds one space, and the trailing run is never followed by a
// character, so nothing is added.
std::string FoldBlanks(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += ch;
  }
  return out;
}

namespace {

// Depth-first, the root before its children; the first match wins, and an unnamed control never
// matches.
const Control* LabelBelow(const Control* root, const std::string& name) {
  if (!root || name.empty()) return nullptr;
  if (root->GetAttribute("labelfor") == name) return root;
  for (int i = 0; i < root->GetCount(); ++i)
    if (const Control* found = LabelBelow(root->GetItemAt(i), name)) return found;
  return nullptr;
}

// Only role-less controls and scroll panes have their children collected, so whatever lies inside
// a button or label stays out of the tree.
void Collect(PageView& view, Control* c, std::vector<AccessibleNode>& out) {
  // Hidden, or in a tab that is not selected: not laid out.
  if (!c->IsVisible() || view.GetRect(c).IsEmpty()) return;
  Role role;
  if (!RoleOf(*c, role)) {
    for (int i = 0; i < c->GetCount(); ++i) Collect(view, c->GetItemAt(i), out);
    return;
  }
  AccessibleNode node;
  node.control = c;
  node.role = role;
  if (role == Role::ComboBox) {
    AccessibleNode list;
    list.control = c;
    list.role = Role::List;
    // The items are checked for visibility only, not for a laid-out rectangle; AccessibleRect
    // gives them their combo box's rectangle anyway.
    for (int i = 0; i < c->GetCount(); ++i) {
      Control* item = c->GetItemAt(i);
      if (!item->IsVisible()) continue;
      AccessibleNode n;
      n.control = item;
      n.role = Role::ListItem;
      list.children.push_back(n);
    }
    node.children.push_back(list);
  } else if (role == Role::ScrollPane) {
    for (int i = 0; i < c->GetCount(); ++i) Collect(view, c->GetItemAt(i), node.children);
  } else if (role == Role::Label && IsHtml(*c)) {
    const RichText text = ParseRichText(c->GetText());
    // One Link child per link target, each carrying its index i, which LinkText and AccessibleRect
    // use to find its runs and rectangle.
    for (size_t i = 0; i < text.linkTargets.size(); ++i) {
      AccessibleNode link;
      link.control = c;
      link.link = static_cast<int>(i);
      link.role = Role::Link;
      node.children.push_back(link);
    }
  }
  out.push_back(node);
}

// Every run carrying this link index is joined, so a link spread over several runs reads as one
// text.
std::string LinkText(const Control& c, int link) {
  std::string s;
  for (const TextRun& r : ParseRichText(c.GetText()).runs)
    if (r.link == link) s += r.text;
  return s;
}

}  // namespace

const Control* LabelOf(const Page& page, const Control& c) { return LabelBelow(page.Root(), c.GetName()); }

// The order of tests matters: a Button with vscrollbar="true" stays a push button. An Option
// without a "group" attribute is announced as a check box.
bool RoleOf(const Control& c, Role& role) {
  if (Is(c, "Button")) role = Role::PushButton;
  else if (Is(c, "CheckBox")) role = Role::CheckBox;
  else if (Is(c, "Option")) role = c.GetAttribute("group").empty() ? Role::CheckBox : Role::RadioButton;
  else if (Is(c, "Edit")) role = Role::Entry;
  else if (Is(c, "Combo")) role = Role::ComboBox;
  else if (Is(c, "Progress")) role = Role::ProgressBar;
  else if (Is(c, "Label") || Is(c, "Text")) {
    // A label whose text is only blanks is left out of the tree.
    if (FoldBlanks(ShownText(c)).empty()) return false;
    role = Role::Label;
  } else if (AttributeIsTrue(c.GetAttribute("vscrollbar"))) {
    role = Role::ScrollPane;
  } else {
    return false;
  }
  return true;
}

std::string ShownText(const Control& c) {
  return IsHtml(c) ? ParseRichText(c.GetText()).PlainText() : c.GetText();
}

std::vector<AccessibleNode> AccessibleTree(PageView& view) {
  std::vector<AccessibleNode> out;
  if (Control* root = view.GetPage().Root()) Collect(view, root, out);
  return out;
}

// Roles whose text is their value skip their own text, so an Edit with tooltip "Path" and a label
// "Folder:" is named "Path". Links and list items are named only by their own text.
std::string AccessibleName(const Page& page, const AccessibleNode& node) {
  const Control& c = *node.control;
  switch (node.role) {
    case Role::Link: return FoldBlanks(LinkText(c, node.link));
    case Role::ListItem: return FoldBlanks(ShownText(c));
    default: break;
  }
  const Control* label = LabelOf(page, c);
  const bool valueIsText = node.role == Role::Entry || node.role == Role::ComboBox || node.role == Role::List ||
                           node.role == Role::ProgressBar || node.role == Role::ScrollPane;
  std::string name = valueIsText ? std::string() : FoldBlanks(ShownText(c));
  if (name.empty()) name = FoldBlanks(c.GetAttribute("tooltip"));
  if (name.empty() && label) name = FoldBlanks(ShownText(*label));
  return name;
}

AccessibleState StateOf(PageView& view, const AccessibleNode& node) {
  AccessibleState s;
  const Control& c = *node.control;
  s.enabled = IsEnabled(c);
  switch (node.role) {
    case Role::PushButton:
    case Role::Entry:
    case Role::ComboBox:
    case Role::Link:
      s.focusable = true;
      break;
    case Role::CheckBox:
    case Role::RadioButton:
      s.focusable = s.checkable = true;
      s.checked = IsSelected(c);
      break;
    case Role::ListItem:
      // An item counts as selected when it is the child at its parent's GetCurSel index.
      s.selected = c.GetParent() && c.GetParent()->GetItemAt(c.GetParent()->GetCurSel()) == &c;
      break;
    default:
      break;
  }
  // A label and its links share one control, so the link index decides which of them holds focus.
  if (s.focusable) s.focused = view.FocusedControl() == &c && view.FocusedLink() == node.link;
  if (node.role == Role::ComboBox) s.expanded = view.OpenDropDown() == &c;
  if (node.role == Role::Entry) s.editable = !AttributeIsTrue(c.GetAttribute("readonly"));
  s.showing = !AccessibleRect(view, node).IsEmpty();
  return s;
}

// A list item has no rectangle of its own and takes its combo box's.
Rect AccessibleRect(PageView& view, const AccessibleNode& node) {
  if (node.role == Role::ListItem) return view.ShownRect(node.control->GetParent());
  const Rect shown = view.ShownRect(node.control);
  if (node.role != Role::Link || shown.IsEmpty()) return shown;
  const std::vector<Rect> links = view.LinkRects(node.control);
  // An index outside the link rectangles gives an empty Rect; -1 converts to a huge size_t and
  // does too.
  return static_cast<size_t>(node.link) < links.size() ? links[node.link] : Rect();
}

bool IsPasswordEntry(const Control& c) { return Is(c, "Edit") && AttributeIsTrue(c.GetAttribute("password")); }

std::string AccessibleText(const AccessibleNode& node) {
  switch (node.role) {
    case Role::Entry:
      if (IsPasswordEntry(*node.control)) {
        size_t characters = 0;
        // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "aé" (0x61 0xC3
        // 0xA9) gives "**".
        for (unsigned char ch : node.control->GetText()) characters += (ch & 0xC0) != 0x80;
        return std::string(characters, '*');
      }
      return ShownText(*node.control);
    case Role::Label:
      return ShownText(*node.control);
    case Role::Link:
      return LinkText(*node.control, node.link);
    default:
      return std::string();
  }
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::PushButton: return "push button";
    case Role::CheckBox: return "check box";
    case Role::RadioButton: return "radio button";
    case Role::Link: return "link";
    case Role::Label: return "label";
    case Role::Entry: return "entry";
    case Role::ComboBox: return "combo box";
    case Role::List: return "list";
    case Role::ListItem: return "list item";
    case Role::ProgressBar: return "progress bar";
    case Role::ScrollPane: return "scroll pane";
  }
  // Reached only for a value outside the listed roles.
  return "";
}

}  // namespace uikit
