// PageView: pointer, keyboard and wheel input: hit tests, focus, selection, editing.
#include "uikit/PageView.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "uikit/PageViewParts.h"

namespace uikit {

using namespace pageview;

namespace {

// Steps back to the start of the UTF-8 character before `pos`.
size_t PrevChar(const std::string& s, size_t pos) {
  // At position 0 there is nothing before, so 0 comes back; the loop also stops at 0 if the string
  // starts with a continuation byte.
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}
// Steps forward past the UTF-8 character at `pos` by skipping continuation bytes (10xxxxxx); at or
// past the end it returns the size. Example: in "é" (bytes 0xC3 0xA9) from 0, pos becomes 1, 0xA9
// is a continuation byte, so the result is 2.
size_t NextChar(const std::string& s, size_t pos) {
  if (pos >= s.size()) return s.size();
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

// LayoutControl appends a parent before its children and siblings in order, so later entries in
// order_ are drawn over earlier ones. Only interactive controls count, so a point over a plain
// label falls through to what lies beneath; null when nothing interactive is there.
Control* PageView::HitTest(int x, int y) {
  // The last control drawn at the point is the one on top.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Control* c = *it;
    if (!IsInteractive(*c) || !GetRect(c).Contains(x, y)) continue;
    // Inside every parent too: a parent clips what it holds.
    bool inside = true;
    // Only laid-out parents have a rect; ClipOf gives a scrolling container's area less its bar,
    // else the parent's whole rect, so a child scrolled out of view is not hit.
    for (Control* p = c->GetParent(); p && inside; p = p->GetParent())
      if (rects_.count(p)) inside = ClipOf(p).Contains(x, y);
    if (inside) return c;
  }
  return nullptr;
}

// Turns the point into a byte index of the rich text's layout (pango units, measured from where
// TextOf placed it) and returns the number of the link whose byte range holds it; -1 for no
// control, plain text, no layout, or no link there.
int PageView::LinkAt(Control* c, int x, int y) {
  if (!c || !IsHtml(*c)) return -1;
  const TextLayout* text = TextOf(c);
  if (!text) return -1;
  const TextLayout& t = *text;
  int index = 0, trailing = 0;
  // The call reports false when the point is outside the text; it still fills `index` with the
  // nearest position, so that result is not used.
  if (!pango_layout_xy_to_index(t.layout.get(), static_cast<int>((x - t.x) * PANGO_SCALE),
                                static_cast<int>((y - t.y) * PANGO_SCALE), &index, &trailing))
    return -1;
  for (size_t i = 0; i < t.links.size(); ++i)
    if (static_cast<size_t>(index) >= t.links[i].first && static_cast<size_t>(index) < t.links[i].second)
      return static_cast<int>(i);
  return -1;
}

// Lays out first so rects_ and text positions are current; LinkRectsOf skips that step for callers
// that already laid out.
std::vector<Rect> PageView::LinkRects(const Control* cc) {
  Layout();
  return LinkRectsOf(const_cast<Control*>(cc));
}

std::vector<Rect> PageView::LinkRectsOf(Control* c) {
  std::vector<Rect> out;
  const TextLayout* text = c ? TextOf(c) : nullptr;
  if (!text) return out;
  const TextLayout& t = *text;
  for (const auto& range : t.links) {
    // Starts inverted so the first character's box sets every edge. A link with an empty byte
    // range leaves it untouched and pushes an empty Rect, so each entry's position still equals
    // the link number.
    Rect u{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (size_t i = range.first; i < range.second; ++i) {
      PangoRectangle p;
      pango_layout_index_to_pos(t.layout.get(), static_cast<int>(i), &p);
      // Right-to-left characters come back with a negative width; flipping it makes x the left
      // edge.
      if (p.width < 0) p.x += p.width, p.width = -p.width;
      // floor on the near edges and ceil on the far ones, so the box covers partly covered pixels.
      u.left = std::min(u.left, static_cast<int>(std::floor(t.x + p.x / double(PANGO_SCALE))));
      u.top = std::min(u.top, static_cast<int>(std::floor(t.y + p.y / double(PANGO_SCALE))));
      u.right = std::max(u.right, static_cast<int>(std::ceil(t.x + (p.x + p.width) / double(PANGO_SCALE))));
      u.bottom = std::max(u.bottom, static_cast<int>(std::ceil(t.y + (p.y + p.height) / double(PANGO_SCALE))));
    }
    out.push_back(u.IsEmpty() ? Rect() : u);
  }
  return out;
}

// The window's caption attribute gives left, top, a right inset and bottom. Example: width_ 400
// and "0,0,0,30" give Rect{0,0,400,30}. Inside it, the point counts as caption unless an
// interactive control is there, but rich text that is not button-like still counts when no link is
// under the point.
bool PageView::IsCaptionAt(int x, int y) {
  Layout();
  Rect cap = [&] {
    std::vector<int> v = ParseIntList(page_.GetWindowAttribute("caption"), 4);
    return Rect{v[0], v[1], width_ - v[2], v[3]};
  }();
  if (!cap.Contains(x, y)) return false;
  Control* c = HitTest(x, y);
  if (!c) return true;
  return IsHtml(*c) && !IsButtonLike(*c) && LinkAt(c, x, y) < 0;
}

// Does nothing, and raises nothing, when the state is unchanged. Selecting an option that has a
// group clears every other selected option of that group first, raising selectchanged for each
// before the one for `c`. Deselecting never touches the others.
void PageView::SetSelected(Control& c, bool selected, bool notify) {
  if (IsSelected(c) == selected) return;
  c.SetAttribute("selected", selected ? "true" : "false");
  std::string group = c.GetAttribute("group");
  if (selected && !group.empty() && page_.Root()) {
    std::vector<Control*> stack{page_.Root()};
    while (!stack.empty()) {
      Control* o = stack.back();
      stack.pop_back();
      if (o != &c && IsOption(*o) && o->GetAttribute("group") == group && IsSelected(*o)) {
        o->SetAttribute("selected", "false");
        if (notify) Raise("selectchanged", o);
      }
      // Depth first over every control, including hidden ones and those on other tabs, so a group
      // spans the whole page.
      for (int i = 0; i < o->GetCount(); ++i) stack.push_back(o->GetItemAt(i));
    }
  }
  if (notify) Raise("selectchanged", &c);
  Invalidate();
}

// False when the index is already current or SelectItem refuses it. The itemselect event carries
// the new index and the previous one.
bool PageView::SelectComboItem(Control& combo, int index, bool notify) {
  int before = combo.GetCurSel();
  if (index == before || !combo.SelectItem(index)) return false;
  if (notify) Raise("itemselect", &combo, static_cast<uintptr_t>(index), before);
  Invalidate();
  return true;
}

// A press made in code: disabled controls and controls with no place on the page are ignored. A
// link number raises link; -1 goes through Activate like a click.
void PageView::Press(Control& c, int link) {
  Layout();
  if (!IsEnabled(c) || GetRect(&c).IsEmpty()) return;
  if (link >= 0)
    Raise("link", &c, static_cast<uintptr_t>(link));
  else
    Activate(&c);
  Invalidate();
}

// Stops come from order_ (tree order) and skip what is disabled, not interactive or scrolled out
// of view. Each link of a rich text becomes its own stop with its link number; other controls get
// link -1.
std::vector<PageView::FocusStop> PageView::FocusOrder() {
  Layout();
  std::vector<FocusStop> stops;
  for (Control* c : order_) {
    if (!IsInteractive(*c) || !IsEnabled(*c)) continue;
    if (ShownRect(c).IsEmpty()) continue;  // scrolled away
    if (IsHtml(*c) && !IsButtonLike(*c)) {
      // A rich text is no stop itself; each of its links is.
      std::vector<Rect> links = LinkRectsOf(c);
      for (size_t i = 0; i < links.size(); ++i)
        if (!links[i].IsEmpty()) stops.push_back(FocusStop{c, static_cast<int>(i), links[i]});
      continue;
    }
    stops.push_back(FocusStop{c, -1, GetRect(c)});
  }
  // Rows: a stop that starts above the bottom of a row's first stop belongs to that row;
  // the row then reads from left to right.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const FocusStop& a, const FocusStop& b) { return a.rect.top < b.rect.top; });
  // Example: tops 0 (bottom 20), 5 and 30. The first row holds the first two because 5 < 20; 30
  // starts the next row. Each row is then sorted by left.
  for (size_t row = 0; row < stops.size();) {
    size_t end = row + 1;
    while (end < stops.size() && stops[end].rect.top < stops[row].rect.bottom) ++end;
    std::stable_sort(stops.begin() + row, stops.begin() + end,
                     [](const FocusStop& a, const FocusStop& b) { return a.rect.left < b.rect.left; });
    row = end;
  }
  return stops;
}

// When the current focus is not a stop (null, say), forward starts at the first stop and backwards
// at the last. Otherwise it wraps: with n = 3 and focus at 0, backwards gives (0 + 2) % 3 = 2.
bool PageView::MoveFocus(bool backwards) {
  std::vector<FocusStop> stops = FocusOrder();
  if (stops.empty()) return false;
  const size_t n = stops.size();
  size_t next = backwards ? n - 1 : 0;
  for (size_t i = 0; i < n; ++i)
    if (stops[i].control == focus_ && stops[i].link == focusLink_) next = backwards ? (i + n - 1) % n : (i + 1) % n;
  SetFocus(stops[next].control, stops[next].link);
  return true;
}

// Closes any open drop-down. The link and the keyboard mark are kept only when there is a control;
// `mark` draws the dotted focus mark.
void PageView::SetFocus(Control* c, int link, bool mark) {
  dropDown_ = nullptr;
  focus_ = c;
  focusLink_ = c ? link : -1;
  focusMark_ = c != nullptr && mark;
  // Coming to an edit box by the keyboard selects its text, so typing replaces it.
  if (c && Is(*c, "Edit")) {
    anchor_ = 0;
    caret_ = c->GetText().size();
  }
  Invalidate();
}

// Refuses anything that is not an Edit and read-only boxes. The caret moves to the end only for
// the focused box, and textchanged is raised even when the text is unchanged.
bool PageView::SetEditText(Control& c, const std::string& text) {
  if (!Is(c, "Edit") || AttributeIsTrue(c.GetAttribute("readonly"))) return false;
  c.SetText(text);
  if (focus_ == &c) caret_ = anchor_ = text.size();
  Raise("textchanged", &c);
  Invalidate();
  return true;
}

// click is raised before the selection changes. An option without a group toggles; one in a group
// can only be selected, never cleared by a click. A Combo opens its list, or closes it if it is
// already open. Other controls do nothing.
void PageView::Activate(Control* c) {
  if (IsButtonLike(*c)) {
    Raise("click", c);
    if (IsOption(*c)) {
      if (c->GetAttribute("group").empty())
        SetSelected(*c, !IsSelected(*c), true);
      else
        SetSelected(*c, true, true);
    }
  } else if (Is(*c, "Combo")) {
    dropDown_ = dropDown_ == c ? nullptr : c;
  }
}

std::string PageView::SelectedText() const {
  if (!focus_ || !Is(*focus_, "Edit")) return std::string();
  std::string text = focus_->GetText();
  // caret_ and anchor_ can be beyond a text that was shortened elsewhere, so both are clamped
  // before substr.
  size_t from = std::min(std::min(anchor_, caret_), text.size()), to = std::min(std::max(anchor_, caret_), text.size());
  return text.substr(from, to - from);
}

// Puts `with` in place of the selection and collapses it after the insert. Example: "hello",
// anchor 1, caret 3, with "X" gives "hXlo" and caret 2.
void PageView::ReplaceSelection(Control* c, const std::string& with) {
  std::string text = c->GetText();
  size_t from = std::min(std::min(anchor_, caret_), text.size()), to = std::min(std::max(anchor_, caret_), text.size());
  text.replace(from, to - from, with);
  caret_ = anchor_ = from + with.size();
  c->SetText(text);
  Raise("textchanged", c);
}

// Returns whether anything the user sees changed, and HandleInput uses that to redraw. Moves keep
// the anchor while Shift is held; otherwise the anchor follows the caret.
bool PageView::EditKey(Control* c, uint32_t key, uint32_t mods) {
  const std::string text = c->GetText();
  caret_ = std::min(caret_, text.size());
  anchor_ = std::min(anchor_, text.size());
  const bool editable = !AttributeIsTrue(c->GetAttribute("readonly"));
  const bool selection = anchor_ != caret_;
  size_t to = caret_;
  switch (key) {
    // Without Shift, Left on a selection lands at its start, and Right at its end. Otherwise the
    // caret steps one UTF-8 character.
    case KeyLeft: to = !(mods & ModShift) && selection ? std::min(anchor_, caret_) : PrevChar(text, caret_); break;
    case KeyRight: to = !(mods & ModShift) && selection ? std::max(anchor_, caret_) : NextChar(text, caret_); break;
    case KeyHome: to = 0; break;
    case KeyEnd: to = text.size(); break;
    case KeySelectAll:
      anchor_ = 0;
      caret_ = text.size();
      return true;
    case KeyCopy:
    case KeyCut: {
      // Password boxes never let their text reach the clipboard.
      if (!selection || AttributeIsTrue(c->GetAttribute("password"))) return false;
      std::string chosen = SelectedText();
      // The host's clipboard callbacks are used when set; otherwise copy and paste share
      // ownClipboard_.
      if (setClipboard_)
        setClipboard_(chosen);
      else
        ownClipboard_ = chosen;
      if (key == KeyCut && editable) ReplaceSelection(c, std::string());
      // Copy changes nothing on screen, so only a cut reports true.
      return key == KeyCut;
    }
    case KeyPaste: {
      if (!editable) return false;
      std::string pasted = getClipboard_ ? getClipboard_() : ownClipboard_;
      // With no line break, find_first_of gives npos and substr keeps the whole text.
      pasted = pasted.substr(0, pasted.find_first_of("\r\n"));  // one line
      return InsertText(c, pasted);
    }
    case KeyBackspace:
    case KeyDelete: {
      if (!editable) return false;
      // With no selection, the character before the caret (Backspace) or after it (Delete) becomes
      // the selection and is then removed. At the start or the end the anchor stays on the caret,
      // and there is nothing to do.
      if (!selection) {
        if (key == KeyBackspace)
          anchor_ = PrevChar(text, caret_);
        else
          anchor_ = NextChar(text, caret_);
        if (anchor_ == caret_) return false;
      }
      ReplaceSelection(c, std::string());
      return true;
    }
    default: return false;
  }
  caret_ = to;
  if (!(mods & ModShift)) anchor_ = caret_;
  return true;
}

bool PageView::InsertText(Control* c, const std::string& typed) {
  if (typed.empty() || AttributeIsTrue(c->GetAttribute("readonly"))) return false;
  std::string text = c->GetText();
  caret_ = std::min(caret_, text.size());
  anchor_ = std::min(anchor_, text.size());
  size_t selected = std::max(anchor_, caret_) - std::min(anchor_, caret_);
  // maxchar, 255 by default, is counted in bytes. Example: 250 bytes with 10 selected, typing 20
  // gives 260 > 255, so the whole insert is refused, not cut short.
  size_t maxChars = static_cast<size_t>(IntAttr(*c, "maxchar", 255));
  if (text.size() - selected + typed.size() > maxChars) return false;
  ReplaceSelection(c, typed);
  return true;
}

// Gives the scroll bars of scrolling containers the first look at an event. Returns true when a
// bar took it; `changed` tells whether a redraw is needed.
bool PageView::ScrollInput(const InputEvent& e, bool& changed) {
  // The topmost scrolling container at the point.
  auto barAt = [&](bool trackOnly) -> const Control* {
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      auto bar = bars_.find(*it);
      if (bar == bars_.end()) continue;
      if (!(trackOnly ? bar->second.track : GetRect(*it)).Contains(e.x, e.y)) continue;
      bool inside = true;
      for (Control* p = (*it)->GetParent(); p && inside; p = p->GetParent())
        if (rects_.count(p)) inside = ClipOf(p).Contains(e.x, e.y);
      if (inside) return *it;
    }
    return nullptr;
  };
  // Clamps to 0..max and stores the position in scroll_, which the next Layout reads. bars_ itself
  // keeps its old pos until that Layout rebuilds it.
  auto scroll = [&](const Control* c, int pos) {
    const ScrollBar& bar = bars_[c];
    pos = std::max(0, std::min(bar.max, pos));
    if (pos != scroll_[c]) changed = true;
    scroll_[c] = pos;
  };
  switch (e.type) {
    case InputType::Wheel: {
      const Control* c = barAt(false);
      if (!c) return false;
      // One step per notch: a line of the page's default font and a little more.
      scroll(c, bars_[c].pos + e.wheel * (FontFor(-1).size + 8));
      return true;
    }
    case InputType::MouseMove: {
      if (dragBar_) {
        auto bar = bars_.find(dragBar_);
        if (bar == bars_.end()) {
          dragBar_ = nullptr;
          return false;
        }
        // Mouse travel maps to scroll position. Example: track 200, thumb 50, max 300; dragging 30
        // px gives 30 * 300 / 150 = 60 past the start. The 64-bit product keeps large pages from
        // overflowing.
        int travel = bar->second.track.Height() - bar->second.thumb.Height();
        if (travel > 0)
          scroll(dragBar_, dragStartPos_ + static_cast<int>(static_cast<int64_t>(e.y - dragStartY_) * bar->second.max / travel));
        return true;
      }
      // Only the thumb lights up, but anywhere over a track takes the move, so controls beneath do
      // not turn hot.
      const Control* c = barAt(true);
      const Control* hot = c && bars_[c].thumb.Contains(e.x, e.y) ? c : nullptr;
      if (hot != hotBar_) changed = true;
      hotBar_ = hot;
      return c != nullptr;
    }
    case InputType::MouseDown: {
      const Control* c = barAt(true);
      if (!c) return false;
      const ScrollBar& bar = bars_[c];
      if (bar.thumb.Contains(e.x, e.y)) {
        dragBar_ = c;
        dragStartY_ = e.y;
        dragStartPos_ = bar.pos;
        changed = true;
      } else {
        // Reading the pointer's y against the thumb tells which way to scroll.
        scroll(c, bar.pos + (e.y < bar.thumb.top ? -bar.page : bar.page));  // a page at a time
      }
      return true;
    }
    case InputType::MouseUp:
      // A release is taken only while the thumb is being dragged.
      if (!dragBar_) return false;
      dragBar_ = nullptr;
      changed = true;
      return true;
    case InputType::MouseLeave:
      if (hotBar_) changed = true;
      hotBar_ = nullptr;
      // Returns false, so HandleInput also clears the hot control.
      return false;
    default:
      return false;
  }
}

// Lays out first so hit tests use current places. An open drop-down takes every event before the
// scroll bars do. Returns whether a redraw was asked for.
bool PageView::HandleInput(const InputEvent& e) {
  Layout();
  Control* before = hot_;
  int beforeLink = hotLink_;
  bool changed = false;
  if (!dropDown_ && ScrollInput(e, changed)) {
    // The bar took the event; the mouse left whatever was hot below it.
    if (e.type == InputType::MouseMove) hot_ = nullptr, hotLink_ = -1;
    changed = changed || before != hot_ || beforeLink != hotLink_;
    if (changed) Invalidate();
    return changed;
  }
  switch (e.type) {
    // A wheel turned away from any scrolling container does nothing.
    case InputType::Wheel:
      break;
    case InputType::MouseMove: {
      Control* hit = HitTest(e.x, e.y);
      if (hit && !IsEnabled(*hit)) hit = nullptr;
      hot_ = hit;
      hotLink_ = LinkAt(hit, e.x, e.y);
      break;
    }
    case InputType::MouseLeave:
      hot_ = nullptr;
      hotLink_ = -1;
      break;
    case InputType::MouseDown: {
      // Any press closes the list. Inside it, the item is the press's distance from the list top
      // divided by the item height. Example: top 100, items 24 high, y 150 gives item 2.
      if (dropDown_) {
        Rect d = DropDownRect();
        Control* combo = dropDown_;
        dropDown_ = nullptr;
        if (d.Contains(e.x, e.y)) {
          int itemH = std::max(1, GetRect(combo).Height());
          SelectComboItem(*combo, (e.y - d.top) / itemH, true);
          return true;
        }
        changed = true;
        // Returning before pushed_ is set leaves the next release with nothing pushed, so the list
        // is not opened again.
        if (GetRect(combo).Contains(e.x, e.y)) return true;  // a click on the box closes it
      }
      Control* hit = HitTest(e.x, e.y);
      if (hit && !IsEnabled(*hit)) hit = nullptr;
      hot_ = hit;
      pushed_ = hit;
      pushedLink_ = LinkAt(hit, e.x, e.y);
      // A press moves the focus to what it hit, or clears it over empty space, and drops the
      // keyboard mark.
      if (focus_ != hit || focusLink_ != pushedLink_ || focusMark_) {
        focus_ = hit;
        focusLink_ = hit ? pushedLink_ : -1;
        focusMark_ = false;  // the mark shows only while the keyboard moves the focus
        changed = true;
      }
      if (hit && Is(*hit, "Edit")) {
        // The caret goes where the click was (after the text when beyond it).
        size_t at = hit->GetText().size();
        int index = 0, trailing = 0;
        // xy_to_index gives the start of the nearest character and a trailing count; each trailing
        // step moves one character on. A press on the right half of a character therefore puts the
        // caret after it.
        if (const TextLayout* t = TextOf(hit)) {
          pango_layout_xy_to_index(t->layout.get(), static_cast<int>((e.x - t->x) * PANGO_SCALE),
                                   static_cast<int>((e.y - t->y) * PANGO_SCALE), &index, &trailing);
          at = std::min(at, static_cast<size_t>(index));
          for (; trailing > 0 && at < hit->GetText().size(); --trailing) at = NextChar(hit->GetText(), at);
        }
        caret_ = anchor_ = at;
        changed = true;
      }
      // Rich text has no pushed look, so a press on it redraws only when the focus changed.
      if (hit && !IsHtml(*hit)) changed = true;
      break;
    }
    case InputType::MouseUp: {
      Control* hit = HitTest(e.x, e.y);
      Control* pushed = pushed_;
      int link = pushedLink_;
      pushed_ = nullptr;
      pushedLink_ = -1;
      // Activation needs the release over the control that was pressed, and that control still
      // enabled; sliding off cancels it. A link also needs the same link under the release.
      if (!pushed) break;
      changed = true;
      if (hit != pushed || !IsEnabled(*pushed)) break;
      if (IsHtml(*pushed) && !IsButtonLike(*pushed)) {
        if (link >= 0 && LinkAt(pushed, e.x, e.y) == link) Raise("link", pushed, static_cast<uintptr_t>(link));
      } else {
        Activate(pushed);
      }
      break;
    }
    case InputType::Key: {
      // Escape first closes an open list. Otherwise escape is raised with the focus, which may be
      // null.
      if (dropDown_ && e.key == KeyEscape) {
        dropDown_ = nullptr;
        return true;
      }
      // Tab works even when nothing has focus.
      if (e.key == KeyTab) return MoveFocus((e.mods & ModShift) != 0);
      if (e.key == KeyEscape) {
        Raise("escape", focus_);
        return true;
      }
      if (!focus_ || !IsEnabled(*focus_)) return false;
      // A focused link is followed with Return or Space.
      if (focusLink_ >= 0 && (e.key == KeyReturn || e.key == KeySpace)) {
        Raise("link", focus_, static_cast<uintptr_t>(focusLink_));
        changed = true;
      } else if (Is(*focus_, "Edit")) {
        changed = EditKey(focus_, e.key, e.mods);
      } else if (Is(*focus_, "Combo") && (e.key == KeyUp || e.key == KeyDown)) {
        changed = SelectComboItem(*focus_, focus_->GetCurSel() + (e.key == KeyUp ? -1 : 1), true);
      } else if (e.key == KeyReturn || e.key == KeySpace) {
        Activate(focus_);
        changed = true;
      }
      break;
    }
    case InputType::Text: {
      // Typed text goes only to an enabled Edit box that has the focus.
      if (!focus_ || !Is(*focus_, "Edit") || !IsEnabled(*focus_)) return false;
      changed = InsertText(focus_, e.text);
      break;
    }
  }
  // A change of the hot control or the hot link also counts, since both change how things are
  // drawn.
  changed = changed || before != hot_ || beforeLink != hotLink_;
  if (changed) Invalidate();
  return changed;
}

}  // namespace uikit
