/*
 * Implements a page control: its class, its attributes in first-given order, the children it owns
 * and a revision counter. SetAttribute records every attribute and, for a few names, also updates
 * the matching state. Each change calls Touch, so a view comparing Revision notices it. Only the
 * text has a lock, since worker threads change it while the main thread reads.
 */
#include "uikit/Control.h"

#include <strings.h>

#include "platform/IniFile.h"

namespace uikit {

Control::Control(std::string className) : class_(std::move(className)) {}

Control::~Control() = default;

std::string Control::GetText() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return text_;
}

// An unchanged text returns before Touch, leaving the revision as it was; the lock is released
// before Touch.
void Control::SetText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(textMutex_);
    if (text_ == text) return;
    text_ = text;
  }
  Touch();
}

void Control::SetAttribute(const std::string& name, const std::string& value) {
  // Touches even when the value is the same.
  Touch();
  if (name == "name") {
    name_ = value;
  } else if (name == "text") {
    // The raw value is also kept below, so GetAttribute("text") keeps returning the markup's value
    // after later SetText calls.
    SetText(value);
  } else if (name == "visible") {
    SetVisible(AttributeIsTrue(value));
  } else if (name == "selectedid") {
    long long v = platform::LeadingInteger(value);
    // Values below 0 or above 1000000 become 0; unlike SelectItem, the index is not checked
    // against the children.
    curSel_ = v < 0 || v > 1000000 ? 0 : static_cast<int>(v);
  }
  // A repeated name replaces the value in place, keeping its first position.
  for (auto& a : attributes_) {
    if (a.first == name) {
      a.second = value;
      return;
    }
  }
  attributes_.emplace_back(name, value);
}

bool Control::HasAttribute(const std::string& name) const {
  for (const auto& a : attributes_)
    if (a.first == name) return true;
  return false;
}

std::string Control::GetAttribute(const std::string& name, const std::string& def) const {
  for (const auto& a : attributes_)
    if (a.first == name) return a.second;
  return def;
}

Control* Control::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return children_[static_cast<size_t>(index)].get();
}

// A null child is refused without touching the revision.
Control* Control::Add(std::unique_ptr<Control> child) {
  if (!child) return nullptr;
  child->parent_ = this;
  Touch();
  children_.push_back(std::move(child));
  return children_.back().get();
}

Control* Control::FindControl(const std::string& name) {
  return const_cast<Control*>(static_cast<const Control*>(this)->FindControl(name));
}

// Children are pushed in reverse so the first is popped first: with children A and B, A and
// everything below it are searched before B.
const Control* Control::FindControl(const std::string& name) const {
  if (name.empty()) return nullptr;
  // Iterative, so a deep page cannot exhaust the stack.
  std::vector<const Control*> stack{this};
  while (!stack.empty()) {
    const Control* c = stack.back();
    stack.pop_back();
    if (c->name_ == name) return c;
    for (auto it = c->children_.rbegin(); it != c->children_.rend(); ++it) stack.push_back(it->get());
  }
  return nullptr;
}

std::string Control::ControlText(const std::string& name) const {
  const Control* c = FindControl(name);
  return c ? c->GetText() : std::string();
}

bool Control::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  // The revision grows only when the selection actually changes.
  if (curSel_ != index) Touch();
  curSel_ = index;
  return true;
}

// "True" and "TRUE" are true; "1" or "yes" are false.
bool AttributeIsTrue(const std::string& value) { return strcasecmp(value.c_str(), "true") == 0; }

}  // namespace uikit
