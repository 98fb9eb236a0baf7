// One control of a page: its class as written in the markup (VerticalLayout, Label,
// Button, TabLayout, ...), every attribute it was given, its children. Layout and
// drawing read the attributes, so a control keeps all of them, known or not.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace uikit {

class Control {
 public:
  explicit Control(std::string className);
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& GetClass() const { return class_; }

  // "name": how the code finds the control. Set once while the page is built.
  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  // The control's text. Worker threads set texts (the progress caption) while the
  // main thread reads them, so the text has its own lock.
  std::string GetText() const;
  void SetText(const std::string& text);

  bool IsVisible() const { return visible_.load(); }
  void SetVisible(bool visible) {
    if (visible_.exchange(visible) != visible) Touch();
  }

  // Applies one markup attribute. "name", "text" and "visible" also set the
  // corresponding state; every attribute is kept as written (the last value wins).
  void SetAttribute(const std::string& name, const std::string& value);
  bool HasAttribute(const std::string& name) const;
  std::string GetAttribute(const std::string& name, const std::string& def = std::string()) const;
  // Attributes in the order they were first given.
  const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attributes_; }

  Control* GetParent() const { return parent_; }
  int GetCount() const { return static_cast<int>(children_.size()); }
  Control* GetItemAt(int index) const;
  // Takes the child and returns it.
  Control* Add(std::unique_ptr<Control> child);

  // This control or the first one below it, in document order, with the name.
  Control* FindControl(const std::string& name);
  const Control* FindControl(const std::string& name) const;
  // The text of the named control below this one; empty when there is none (a hidden
  // configuration label that a package lacks reads as empty).
  std::string ControlText(const std::string& name) const;

  // Tab layouts show one child at a time: the index from "selectedid" (0 when absent).
  int GetCurSel() const { return curSel_; }
  // False when the index is outside the children.
  bool SelectItem(int index);

  // Grows with every change of the control's text, visibility, attributes, children or
  // selected tab, from any thread: the view compares it to find what to redraw.
  uint64_t Revision() const { return revision_.load(); }

 private:
  void Touch() { revision_.fetch_add(1); }

  std::string class_;
  std::string name_;
  mutable std::mutex textMutex_;
  std::string text_;
  std::atomic<bool> visible_{true};
  std::atomic<uint64_t> revision_{0};
  int curSel_ = 0;
  std::vector<std::pair<std::string, std::string>> attributes_;
  Control* parent_ = nullptr;
  std::vector<std::unique_ptr<Control>> children_;
};

// The kit's reading of a boolean attribute: "true" (any case) is true.
bool AttributeIsTrue(const std::string& value);

}  // namespace uikit
