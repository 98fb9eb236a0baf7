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
// children. A container with vscrollbar="true" scrolls what does not fit (wheel, thumb
// drag, clicks on the track); a tab layout with animation_direction="vertical" slides its
// newly selected tab in from below (or above, going back).
//
// Hosts redraw only what changed: TakeDamage compares each control's place, revision and
// view state (hot, pushed, focus, caret, scroll, the run-time images it names) with what
// was last handed out.
//
// Keyboard: Tab and Shift+Tab move the focus through every control that can be clicked
// (each link of a rich text is a stop of its own) in reading order, with a focus mark
// drawn while the keyboard moves it; Return and Space activate the focused control;
// Escape closes an open drop-down, else raises "escape" (a dialog answers it).
#pragma once
#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "uikit/Control.h"
#include "uikit/Images.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"


namespace uikit {

struct Notify {
  std::string type;
  Control* sender = nullptr;
  uintptr_t wParam = 0;  // "link": the link's index in the text; "itemselect": the item
  intptr_t lParam = 0;   // "itemselect": the item selected before
};

enum class InputType { MouseMove, MouseDown, MouseUp, MouseLeave, Wheel, Key, Text };

// Keys the kit acts on; hosts translate their key codes into these.
enum Key : uint32_t {
  KeyNone = 0, KeyReturn, KeySpace, KeyTab, KeyEscape, KeyBackspace, KeyDelete,
  KeyLeft, KeyRight, KeyUp, KeyDown, KeyHome, KeyEnd,
  // The edit box's commands (Ctrl+A, C, X, V on both hosts).
  KeySelectAll, KeyCopy, KeyCut, KeyPaste,
};
// Modifiers of a key or mouse event.
enum : uint32_t { ModShift = 1 };

struct InputEvent {
  InputType type = InputType::MouseMove;
  int x = 0, y = 0;      // mouse events, in page pixels
  int wheel = 0;         // Wheel: notches, positive away from the user (scrolls down)
  uint32_t key = 0;      // Key
  uint32_t mods = 0;     // ModShift, ...
  std::string text;      // Text: UTF-8 typed text
  static InputEvent Mouse(InputType t, int x, int y) { InputEvent e; e.type = t; e.x = x; e.y = y; return e; }
  static InputEvent Wheel(int x, int y, int notches) {
    InputEvent e = Mouse(InputType::Wheel, x, y);
    e.wheel = notches;
    return e;
  }
  static InputEvent KeyPress(uint32_t k, uint32_t mods = 0) {
    InputEvent e; e.type = InputType::Key; e.key = k; e.mods = mods; return e;
  }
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
  PageView(Page& page, const package::SkinPackage* package);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  Page& GetPage() const { return page_; }
  // The package's images and the page's run-time ones (Register a picture here, then
  // name it in an image attribute).
  ImageStore& Images() { return images_; }

  // The drawing size; the page's declared size until set.
  void SetSize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }

  void SetNotifyHandler(std::function<void(const Notify&)> handler) { notify_ = std::move(handler); }
  // Called when something on the page changed its look (hosts schedule a redraw, and
  // ask TakeDamage what to redraw).
  void SetInvalidateHandler(std::function<void()> handler) { invalidate_ = std::move(handler); }
  void Invalidate();
  // The areas whose look changed since the last call (the whole page on the first call
  // and after a resize); lays the page out first. Overlapping areas are not merged.
  std::vector<Rect> TakeDamage();

  // Time for animations (the tab slide); the steady clock unless set.
  void SetClock(const Clock* clock) { clock_ = clock; }
  // True while something moves by itself: hosts draw frames until it ends.
  bool Animating();
  static constexpr int kSlideMs = 200;

  // The clipboard of the edit boxes. Hosts give the system's; without one the view
  // keeps its own text.
  void SetClipboard(std::function<void(const std::string&)> set, std::function<std::string()> get) {
    setClipboard_ = std::move(set);
    getClipboard_ = std::move(get);
  }

  // Lays the tree out for the current size. Paint and HandleInput do it themselves.
  void Layout();
  // Where the control was laid out; empty when it is hidden (or in a hidden tab).
  Rect GetRect(const Control* c) const;
  // The part of it that shows inside its scrolling parents, as last laid out (a control
  // in a tab that slides in counts as shown, being on its way).
  Rect ShownRect(const Control* c) const;

  void Paint(cairo_t* cr);

  // A control's text as it is laid out: its size, the room the control leaves it (after
  // the text padding), whether it wraps, how many of its glyphs no font has, and where
  // it is drawn on the page. False when the control shows no text.
  struct TextFit {
    int width = 0, height = 0, roomWidth = 0, roomHeight = 0, unknownGlyphs = 0;
    bool wraps = false;
    Rect drawn;
  };
  bool MeasureText(Control* c, TextFit& out);

  // True when the event changed something (a redraw is due).
  bool HandleInput(const InputEvent& e);

  // The window's caption area (dragging there moves the window), except where an
  // interactive control or a link lies.
  bool IsCaptionAt(int x, int y);

  // The tooltip of the control under the point (or of the nearest parent that has one).
  std::string TooltipAt(int x, int y);

  // A scrolling container's scroll bar as laid out: the track, the thumb, the offset of
  // the content and its largest value. False when the content fits (no bar).
  struct ScrollBar {
    Rect track, thumb;
    int pos = 0, max = 0, page = 0;
  };
  bool GetScrollBar(const Control* c, ScrollBar& out);
  // Scrolls the container to the offset (clamped); false when it has no bar.
  bool ScrollTo(const Control* c, int pos);

  // Areas of the links of a rich-text control, by link index (union over its lines).
  std::vector<Rect> LinkRects(const Control* c);

  // Selects an option (clearing the others of its group) or sets a check box; raises
  // "selectchanged" when the state changes and `notify` is set.
  void SetSelected(Control& c, bool selected, bool notify);
  // Selects a combo box's item; raises "itemselect" when it changes and `notify` is set.
  bool SelectComboItem(Control& combo, int index, bool notify);
  // The combo box whose drop-down is open, or null.
  Control* OpenDropDown() const { return dropDown_; }

  // What a click on the control (or on its link `link`) does: a button's "click", an
  // option's toggle, a combo box's drop-down, a link's "link". For hosts that act for
  // assistive technology.
  void Press(Control& c, int link = -1);

  // A place the keyboard focus can rest: a control, or one link of a rich text.
  struct FocusStop {
    Control* control = nullptr;
    int link = -1;
    Rect rect;
  };
  // The stops of the page as laid out, in reading order (rows from top to bottom, each
  // from left to right): enabled, shown controls that can be clicked.
  std::vector<FocusStop> FocusOrder();
  // Moves the focus to the next stop (the previous one with `backwards`), wrapping
  // around; the focus mark shows. False when the page has no stop.
  bool MoveFocus(bool backwards);
  // Puts the focus on the control (or its link), with the focus mark when `mark`; null
  // clears it.
  void SetFocus(Control* c, int link = -1, bool mark = true);
  // Replaces an edit box's text as typing would (raising "textchanged"); false when the
  // control is no edit box or is read-only.
  bool SetEditText(Control& c, const std::string& text);

  Control* HotControl() const { return hot_; }
  Control* FocusedControl() const { return focus_; }
  // The link of the focused rich text that has the focus; -1 for the control itself.
  int FocusedLink() const { return focusLink_; }
  // True while the focus mark shows (the keyboard moved the focus last).
  bool FocusMarked() const { return focusMark_; }
  // The caret of the focused edit box, as a byte offset into its text, and the other end
  // of its selection (equal to the caret when nothing is selected).
  size_t CaretPosition() const { return caret_; }
  size_t SelectionAnchor() const { return anchor_; }
  std::string SelectedText() const;

 private:
  struct TextLayout;
  void LayoutControl(Control* c, const Rect& r);
  void LayoutChildren(Control* c, const Rect& r);
  void PaintControl(cairo_t* cr, Control* c);
  void PaintText(cairo_t* cr, Control* c, const Rect& r);
  void PaintStateImage(cairo_t* cr, Control* c, const Rect& r);
  void PaintDropDown(cairo_t* cr);
  void PaintScrollBar(cairo_t* cr, const Control* c);
  void PaintFocusMark(cairo_t* cr, Control* c, const Rect& r);
  std::vector<Rect> LinkRectsOf(Control* c);
  int SlideOffset(Control* tab, int height);
  Rect ClipOf(const Control* c) const;
  uint64_t StateOf(const Control* c) const;
  bool ScrollInput(const InputEvent& e, bool& changed);
  void ReplaceSelection(Control* c, const std::string& with);
  Rect TextRoom(const Control* c, const Rect& r) const;
  bool BuildText(Control* c, TextLayout& out);
  // The control's text laid out, from a cache kept while nothing it depends on changes;
  // null when it has none.
  TextLayout* TextOf(Control* c);
  uint64_t TextKey(const Control* c) const;
  Control* HitTest(int x, int y);
  int LinkAt(Control* c, int x, int y);
  Rect DropDownRect() const;
  void Raise(const std::string& type, Control* sender, uintptr_t w = 0, intptr_t l = 0);
  void Activate(Control* c);
  bool EditKey(Control* c, uint32_t key, uint32_t mods);
  bool InsertText(Control* c, const std::string& typed);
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
  int focusLink_ = -1;
  bool focusMark_ = false;
  Control* dropDown_ = nullptr;
  int hotLink_ = -1, pushedLink_ = -1;
  size_t caret_ = 0, anchor_ = 0;
  const Clock* clock_;
  std::function<void(const std::string&)> setClipboard_;
  std::function<std::string()> getClipboard_;
  std::string ownClipboard_;

  // Scrolling containers: their offset (kept across layouts), their bar as last laid out
  // and the area their children are clipped to; the bar being dragged.
  std::map<const Control*, int> scroll_;
  std::map<const Control*, ScrollBar> bars_;
  std::map<const Control*, Rect> clips_;
  const Control* hotBar_ = nullptr;
  const Control* dragBar_ = nullptr;
  int dragStartY_ = 0, dragStartPos_ = 0;

  // Sliding tab layouts: the tab last laid out, and the slide in progress.
  struct Slide {
    int64_t startMs;
    int direction;  // +1: the new tab comes from below
  };
  std::map<const Control*, int> lastTab_;
  std::map<const Control*, Slide> slides_;

  // What TakeDamage handed out last, per control.
  struct Drawn {
    Rect rect;
    uint64_t revision, state;
  };
  std::map<const Control*, Drawn> drawn_;
  Rect drawnDropDown_;
  const Control* drawnRoot_ = nullptr;
  bool damageAll_ = true;
  OwnedSurface measureSurface_;
  OwnedCairo measure_;
  OwnedPangoContext pango_;
  OwnedFontOptions fontOptions_;  // those the texts were laid out with
  std::map<const Control*, std::unique_ptr<TextLayout>> texts_;
  const Control* textsRoot_ = nullptr;
  FontInfo fallbackFont_;
};

}  // namespace uikit
