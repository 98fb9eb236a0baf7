// A page on screen: layout of the control tree, drawing with cairo and pango, and the
// input path. Both hosts feed their mouse and keyboard events to HandleInput and draw
// with Paint; the view raises the notifications "click", "link", "selectchanged",
// "itemselect" and "textchanged" to the page's handler.
//
// Layouts follow the kit's rules: a vertical layout stacks its visible children, each
// with its fixed height or an equal share of what the fixed ones leave; a horizontal
// layout does the same across; a tab layout shows its selected child only; a child with
// float="true" sits at pos="l,t,r,b" inside its parent. "inset" shrinks a container's
// area for its children, "padding" is a child's margin, "childpadding" the gap between
// children.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Control.h"
#include "uikit/Images.h"
#include "uikit/Page.h"


namespace uikit {

struct Notify {
  std::string type;
  Control* sender = nullptr;
  uintptr_t wParam = 0;  // "link": the link's index in the text; "itemselect": the item
  intptr_t lParam = 0;   // "itemselect": the item selected before
};

enum class InputType { MouseMove, MouseDown, MouseUp, MouseLeave, Key, Text };

// Keys the kit acts on; hosts translate their key codes into these.
enum Key : uint32_t {
  KeyNone = 0, KeyReturn, KeySpace, KeyTab, KeyEscape, KeyBackspace, KeyDelete,
  KeyLeft, KeyRight, KeyUp, KeyDown, KeyHome, KeyEnd,
};

struct InputEvent {
  InputType type = InputType::MouseMove;
  int x = 0, y = 0;      // mouse events, in page pixels
  uint32_t key = 0;      // Key
  std::string text;      // Text: UTF-8 typed text
  static InputEvent Mouse(InputType t, int x, int y) { InputEvent e; e.type = t; e.x = x; e.y = y; return e; }
  static InputEvent KeyPress(uint32_t k) { InputEvent e; e.type = InputType::Key; e.key = k; return e; }
  static InputEvent Typed(std::string s) { InputEvent e; e.type = InputType::Text; e.text = std::move(s); return e; }
};

// State kept in the control's attributes, so that the markup's initial values and the
// code's changes are one thing.
bool IsEnabled(const Control& c);  // the control and all its parents
void SetEnabled(Control& c, bool enabled);
bool IsSelected(const Control& c);
int ProgressValue(const Control& c);
void SetProgressValue(Control& c, int value);

class PageView {
 public:
  PageView(Page& page, const SkinPackage* package);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  Page& GetPage() const { return page_; }
  ImageStore& Images() { return images_; }

  // The drawing size; the page's declared size until set.
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  void SetNotifyHandler(std::function<void(const Notify&)> handler) { notify_ = std::move(handler); }
  // Called when something on the page changed its look (hosts schedule a redraw).
  void SetInvalidateHandler(std::function<void()> handler) { invalidate_ = std::move(handler); }
  void Invalidate();

  // Lays the tree out for the current size. Paint and HandleInput do it themselves.
  void Layout();
  // Where the control was laid out; empty when it is hidden (or in a hidden tab).
  Rect GetRect(const Control* c) const;

  void Paint(cairo_t* cr);

  // True when the event changed something (a redraw is due).
  bool HandleInput(const InputEvent& e);

  // The window's caption area (dragging there moves the window), except where an
  // interactive control or a link lies.
  bool IsCaptionAt(int x, int y);

  // Areas of the links of a rich-text control, by link index (union over its lines).
  std::vector<Rect> LinkRects(const Control* c);

  // Selects an option (clearing the others of its group) or sets a check box; raises
  // "selectchanged" when the state changes and `notify` is set.
  void SetSelected(Control& c, bool selected, bool notify);
  // Selects a combo box's item; raises "itemselect" when it changes and `notify` is set.
  bool SelectComboItem(Control& combo, int index, bool notify);
  // The combo box whose drop-down is open, or null.
  Control* OpenDropDown() const { return dropDown_; }

  Control* HotControl() const { return hot_; }
  Control* FocusedControl() const { return focus_; }
  // The caret of the focused edit box, as a byte offset into its text.
  size_t CaretPosition() const { return caret_; }

 private:
  struct TextLayout;
  void LayoutControl(Control* c, const Rect& r);
  void LayoutChildren(Control* c, const Rect& r);
  void PaintControl(cairo_t* cr, Control* c);
  void PaintText(cairo_t* cr, Control* c, const Rect& r);
  void PaintStateImage(cairo_t* cr, Control* c, const Rect& r);
  void PaintDropDown(cairo_t* cr);
  bool BuildText(cairo_t* cr, Control* c, TextLayout& out);
  Control* HitTest(int x, int y);
  int LinkAt(Control* c, int x, int y);
  Rect DropDownRect() const;
  void Raise(const std::string& type, Control* sender, uintptr_t w = 0, intptr_t l = 0);
  void Activate(Control* c);
  bool EditKey(Control* c, uint32_t key);
  const FontInfo& FontFor(int index) const;

  Page& page_;
  ImageStore images_;
  int width_, height_;
  std::map<const Control*, Rect> rects_;
  std::vector<Control*> order_;  // laid-out controls in drawing order
  std::function<void(const Notify&)> notify_;
  std::function<void()> invalidate_;
  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
  Control* focus_ = nullptr;
  Control* dropDown_ = nullptr;
  int hotLink_ = -1, pushedLink_ = -1;
  size_t caret_ = 0;
  cairo_surface_t* measureSurface_;
  cairo_t* measure_;
  FontInfo fallbackFont_;
};

}  // namespace uikit
