// PageView: where each control lies, what changed since the last drawing, scrolling.
#include "uikit/PageView.h"

#include <algorithm>
#include <cmath>

#include "uikit/PageViewParts.h"

namespace uikit {

using namespace pageview;

// Controls that were not laid out (hidden, on other tabs, combo items) get an empty Rect.
Rect PageView::GetRect(const Control* c) const {
  auto it = rects_.find(c);
  return it == rects_.end() ? Rect() : it->second;
}

// Rebuilds every place, each time it is called. texts_ is kept, because TextOf rebuilds a text
// only when its key changes, and scroll_ is kept so positions survive.
void PageView::Layout() {
  if (page_.Root() != textsRoot_) {  // another page: no layout of the old one applies
    texts_.clear();
    textsRoot_ = page_.Root();
  }
  rects_.clear();
  order_.clear();
  bars_.clear();
  clips_.clear();
  if (Control* root = page_.Root()) LayoutControl(root, Rect{0, 0, width_, height_});
}

// A hidden control gets no rect, and neither do its children. The parent goes into order_ before
// its children, which sets the drawing and hit-test order.
void PageView::LayoutControl(Control* c, const Rect& r) {
  if (!c->IsVisible()) return;
  rects_[c] = r;
  order_.push_back(c);
  // A combo box's children are its items: they show in its drop-down, not in place.
  if (Is(*c, "Combo")) return;
  LayoutChildren(c, Deflate(r, RectAttr(*c, "inset")));
}

// Float children are placed by "pos" from the control's outer corner, ignoring the inset; a
// zero-size pos takes width and height. Example: pos "10,10,0,0" with width 80 gives right = 90. A
// TabLayout lays out only its selected child.
void PageView::LayoutChildren(Control* c, const Rect& inner) {
  const Rect outer = GetRect(c);
  std::vector<Control*> flow;
  for (int i = 0; i < c->GetCount(); ++i) {
    Control* child = c->GetItemAt(i);
    if (!child->IsVisible()) continue;
    if (Is(*c, "TabLayout") && i != c->GetCurSel()) continue;
    if (AttributeIsTrue(child->GetAttribute("float"))) {
      Rect p = RectAttr(*child, "pos");
      if (p.right == p.left) p.right = p.left + IntAttr(*child, "width");
      if (p.bottom == p.top) p.bottom = p.top + IntAttr(*child, "height");
      LayoutControl(child, Rect{outer.left + p.left, outer.top + p.top, outer.left + p.right, outer.top + p.bottom});
      continue;
    }
    flow.push_back(child);
  }
  const bool vertical = Is(*c, "VerticalLayout");
  const bool horizontal = Is(*c, "HorizontalLayout");
  if (!vertical && !horizontal) {
    // Tabs and plain containers give each child the whole area (less its margin).
    for (Control* child : flow) {
      Rect r = Deflate(inner, RectAttr(*child, "padding"));
      int w = IntAttr(*child, "width"), h = IntAttr(*child, "height");
      if (w > 0) r.right = std::min(r.right, r.left + w);
      if (h > 0) r.bottom = std::min(r.bottom, r.top + h);
      if (Is(*c, "TabLayout")) {
        int offset = SlideOffset(c, inner.Height());
        r.top += offset;
        r.bottom += offset;
      }
      LayoutControl(child, r);
    }
    return;
  }
  // The first pass adds up the space along the axis that does not stretch: paddings, the gaps
  // between children and the fixed sizes. Children with no size share what is left.
  const int gap = IntAttr(*c, "childpadding");
  int fixed = 0, stretched = 0;
  for (size_t i = 0; i < flow.size(); ++i) {
    Rect pad = RectAttr(*flow[i], "padding");
    int size = IntAttr(*flow[i], vertical ? "height" : "width");
    fixed += vertical ? pad.top + pad.bottom : pad.left + pad.right;
    if (i > 0) fixed += gap;
    if (size > 0)
      fixed += size;
    else
      ++stretched;
  }
  Rect area = inner;
  // Only a VerticalLayout with vscrollbar whose content is taller than its area scrolls.
  if (vertical && AttributeIsTrue(c->GetAttribute("vscrollbar")) && fixed > inner.Height()) {
    // What does not fit scrolls: the children keep their sizes, the bar takes the right
    // edge and the children are clipped to what is left.
    int barWidth = platform::LeadingInt32(page_.GetDefaultAttribute("VScrollBar", "width"));
    // Falls back to 10 pixels, or less on a narrower area.
    if (barWidth <= 0 || barWidth > inner.Width()) barWidth = std::min(10, inner.Width());
    ScrollBar bar;
    bar.page = inner.Height();
    bar.max = fixed - inner.Height();
    // Clamps the remembered position, for instance after the content got shorter.
    bar.pos = std::max(0, std::min(bar.max, scroll_[c]));
    scroll_[c] = bar.pos;
    bar.track = Rect{inner.right - barWidth, inner.top, inner.right, inner.bottom};
    // The thumb is the page's share of the track, at least 20 (or the whole track if shorter).
    // Example: track 200, page 200, content 500 gives 80. Then pos 150 of max 300 puts its top 120
    // * 150 / 300 = 60 down the track.
    int thumbH = std::max(std::min(20, bar.track.Height()),
                          static_cast<int>(static_cast<int64_t>(bar.track.Height()) * bar.page / fixed));
    int thumbTop = bar.track.top + static_cast<int>(static_cast<int64_t>(bar.track.Height() - thumbH) * bar.pos / bar.max);
    bar.thumb = Rect{bar.track.left, thumbTop, bar.track.right, thumbTop + thumbH};
    bars_[c] = bar;
    clips_[c] = Rect{inner.left, inner.top, inner.right - barWidth, inner.bottom};
    // The area is as tall as the content and moved up by the position, so avail equals fixed and
    // stretched children get nothing.
    area = Rect{inner.left, inner.top - bar.pos, inner.right - barWidth, inner.top - bar.pos + fixed};
  } else {
    // A container that does not scroll forgets any position it had.
    scroll_.erase(c);
  }
  const int avail = vertical ? area.Height() : area.Width();
  // Example: avail 300, fixed 100 and 3 stretched children give share 66 and extra 2, so the last
  // one gets 68.
  int share = stretched ? std::max(0, avail - fixed) / stretched : 0;
  int extra = stretched ? std::max(0, avail - fixed) - share * stretched : 0;
  int pos = vertical ? area.top : area.left;
  int seen = 0;
  for (Control* child : flow) {
    Rect pad = RectAttr(*child, "padding");
    int size = IntAttr(*child, vertical ? "height" : "width");
    if (size <= 0) {
      size = share;
      if (++seen == stretched) size += extra;  // the last stretched child takes the rounding
    }
    int across = IntAttr(*child, vertical ? "width" : "height");
    Rect r;
    if (vertical) {
      pos += pad.top;
      r.left = area.left + pad.left;
      // Across the axis a child keeps its given size, or fills the area less its padding.
      r.right = across > 0 ? r.left + across : area.right - pad.right;
      r.top = pos;
      r.bottom = pos + size;
      pos += size + pad.bottom + gap;
    } else {
      pos += pad.left;
      r.top = area.top + pad.top;
      r.bottom = across > 0 ? r.top + across : area.bottom - pad.bottom;
      r.left = pos;
      r.right = pos + size;
      pos += size + pad.right + gap;
    }
    LayoutControl(child, r);
  }
}

// Only for animation_direction "vertical". Layout calls this for each tab; a selected index that
// differs from the last one seen starts a slide, moving down for a higher index and up for a lower
// one.
int PageView::SlideOffset(Control* tab, int height) {
  if (strcasecmp(tab->GetAttribute("animation_direction").c_str(), "vertical") != 0) return 0;
  const int sel = tab->GetCurSel();
  const int64_t now = clock_->NowMs();
  auto last = lastTab_.find(tab);
  if (last != lastTab_.end() && last->second != sel) slides_[tab] = Slide{now, sel > last->second ? 1 : -1};
  lastTab_[tab] = sel;
  auto it = slides_.find(tab);
  if (it == slides_.end()) return 0;
  const int64_t elapsed = now - it->second.startMs;
  // A clock that went back, or a slide that is over, ends the slide.
  if (elapsed < 0 || elapsed >= kSlideMs) {
    slides_.erase(it);
    return 0;
  }
  // Fast at first, settling into place (the remaining distance falls as a cube).
  double left = 1.0 - static_cast<double>(elapsed) / kSlideMs;
  return static_cast<int>(std::lround(left * left * left * height)) * it->second.direction;
}

// Layout advances each slide and drops the ones that are over; a caller keeps redrawing while this
// is true.
bool PageView::Animating() {
  Layout();
  return !slides_.empty();
}

Rect PageView::ClipOf(const Control* c) const {
  auto it = clips_.find(c);
  return it != clips_.end() ? it->second : GetRect(c);
}

namespace {
// An empty overlap is made Rect() so every empty result compares the same.
Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return r.IsEmpty() ? Rect() : r;
}
bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

// Mixes everything about the view that changes a control's look without touching its revision.
// TakeDamage compares these values between frames. Links are stored +1, so -1 (no link) mixes as
// 0.
uint64_t PageView::StateOf(const Control* c) const {
  uint64_t h = 0;
  auto mix = [&h](uint64_t v) { h = h * 1000003u ^ v; };
  mix(hot_ == c);
  mix(pushed_ == c);
  mix(focus_ == c);
  if (hot_ == c) mix(static_cast<uint64_t>(hotLink_ + 1));
  if (focus_ == c) {
    mix(caret_);
    mix(anchor_);
    mix(static_cast<uint64_t>(focusLink_ + 1));
    mix(focusMark_);
  }
  auto bar = bars_.find(c);
  if (bar != bars_.end()) {
    mix(static_cast<uint64_t>(bar->second.pos));
    mix(hotBar_ == c);
    mix(dragBar_ == c);
  }
  // A run-time image registered again under a name the control shows.
  const ImageRegistry& registry = images_.Registry();
  if (!registry.Unused()) {
    ImageRef ref;
    for (const auto& a : c->Attributes()) {
      // Attributes whose names end in "image"; the registry's generation for the file is mixed in,
      // so registering that file again damages the control.
      const bool image = a.first.size() >= 5 && a.first.compare(a.first.size() - 5, 5, "image") == 0;
      if (image && ParseImageRef(a.second, ref)) mix(registry.Generation(ref.file));
    }
  }
  return h;
}

// Returns what to redraw since the last call, then records the current state as drawn. The first
// call, a new page or damageAll_ damage everything. A moved control damages its old and new
// places, and a removed one its old place.
std::vector<Rect> PageView::TakeDamage() {
  Layout();
  std::map<const Control*, Drawn> now;
  for (Control* c : order_) {
    // What shows of the control: its place within every parent's clip.
    Rect shown = GetRect(c);
    // Every laid-out parent clips here; ShownRect applies only the scroll clips.
    for (const Control* p = c->GetParent(); p && !shown.IsEmpty(); p = p->GetParent())
      if (rects_.count(p)) shown = Intersect(shown, ClipOf(p));
    now[c] = Drawn{shown, c->Revision(), StateOf(c)};
  }
  Rect dropDown = dropDown_ ? DropDownRect() : Rect();
  std::vector<Rect> out;
  if (damageAll_ || drawnRoot_ != page_.Root()) {
    out.push_back(Rect{0, 0, width_, height_});
  } else {
    for (const auto& n : now) {
      auto old = drawn_.find(n.first);
      if (old == drawn_.end()) {
        out.push_back(n.second.rect);
      } else if (!SameRect(old->second.rect, n.second.rect)) {
        out.push_back(old->second.rect);
        out.push_back(n.second.rect);
      } else if (old->second.revision != n.second.revision || old->second.state != n.second.state) {
        out.push_back(n.second.rect);
      }
    }
    for (const auto& o : drawn_)
      if (!now.count(o.first)) out.push_back(o.second.rect);
    if (!SameRect(dropDown, drawnDropDown_)) {
      out.push_back(drawnDropDown_);
      out.push_back(dropDown);
    }
    // Drops empty rects, such as the Rect() of a list that is not open.
    out.erase(std::remove_if(out.begin(), out.end(), [](const Rect& r) { return r.IsEmpty(); }), out.end());
  }
  damageAll_ = false;
  drawnRoot_ = page_.Root();
  drawn_.swap(now);
  drawnDropDown_ = dropDown;
  return out;
}

// Takes the topmost control of any kind at the point, not only interactive ones, and returns the
// nearest tooltip on it or its parents. When none has one, the result is empty; controls beneath
// are not tried.
std::string PageView::TooltipAt(int x, int y) {
  Layout();
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Control* c = *it;
    if (!GetRect(c).Contains(x, y)) continue;
    bool inside = true;
    for (Control* p = c->GetParent(); p && inside; p = p->GetParent())
      if (rects_.count(p)) inside = ClipOf(p).Contains(x, y);
    if (!inside) continue;
    for (Control* p = c; p; p = p->GetParent())
      if (!p->GetAttribute("tooltip").empty()) return p->GetAttribute("tooltip");
    return std::string();
  }
  return std::string();
}

// Only the scroll clips apply. FocusOrder uses this to skip controls scrolled out of view.
Rect PageView::ShownRect(const Control* c) const {
  Rect shown = GetRect(c);
  for (const Control* p = c->GetParent(); p && !shown.IsEmpty(); p = p->GetParent()) {
    auto clip = clips_.find(p);
    if (clip != clips_.end()) shown = Intersect(shown, clip->second);
  }
  return shown;
}

bool PageView::GetScrollBar(const Control* c, ScrollBar& out) {
  Layout();
  auto it = bars_.find(c);
  if (it == bars_.end()) return false;
  out = it->second;
  return true;
}

// The second Layout rebuilds bars_ and every rect for the new position before the redraw.
bool PageView::ScrollTo(const Control* c, int pos) {
  Layout();
  auto it = bars_.find(c);
  if (it == bars_.end()) return false;
  scroll_[c] = std::max(0, std::min(it->second.max, pos));
  Layout();
  Invalidate();
  return true;
}

}  // namespace uikit
