#include "uikit/PageView.h"

#include <pango/pangocairo.h>
#include <strings.h>

#include <algorithm>
#include <cmath>

#include "platform/IniFile.h"
#include "uikit/Fonts.h"
#include "uikit/RichText.h"

namespace uikit {

namespace {

bool Is(const Control& c, const char* cls) { return strcasecmp(c.GetClass().c_str(), cls) == 0; }
bool IsButtonLike(const Control& c) { return Is(c, "Button") || Is(c, "Option") || Is(c, "CheckBox"); }
bool IsOption(const Control& c) { return Is(c, "Option") || Is(c, "CheckBox"); }
bool IsHtml(const Control& c) { return AttributeIsTrue(c.GetAttribute("showhtml")); }
bool IsInteractive(const Control& c) {
  return IsButtonLike(c) || Is(c, "Combo") || Is(c, "Edit") || IsHtml(c);
}

int IntAttr(const Control& c, const char* name, int def = 0) {
  return c.HasAttribute(name) ? platform::LeadingInt32(c.GetAttribute(name)) : def;
}
Rect RectAttr(const Control& c, const char* name) {
  std::vector<int> v = ParseIntList(c.GetAttribute(name), 4);
  return Rect{v[0], v[1], v[2], v[3]};
}
bool ColorAttr(const Control& c, const char* name, uint32_t& argb) {
  return c.HasAttribute(name) && ParseColor(c.GetAttribute(name), argb);
}
void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}
void RoundedRect(cairo_t* cr, const Rect& r, double rx, double ry) {
  if (rx <= 0 || ry <= 0) {
    cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
    return;
  }
  rx = std::min(rx, r.Width() / 2.0);
  ry = std::min(ry, r.Height() / 2.0);
  cairo_save(cr);
  cairo_new_sub_path(cr);
  cairo_translate(cr, r.left, r.top);
  cairo_scale(cr, rx, ry);
  double w = r.Width() / rx, h = r.Height() / ry;
  cairo_arc(cr, w - 1, 1, 1, -M_PI / 2, 0);
  cairo_arc(cr, w - 1, h - 1, 1, 0, M_PI / 2);
  cairo_arc(cr, 1, h - 1, 1, M_PI / 2, M_PI);
  cairo_arc(cr, 1, 1, 1, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_restore(cr);
}
Rect Deflate(const Rect& r, const Rect& by) {
  Rect o{r.left + by.left, r.top + by.top, r.right - by.right, r.bottom - by.bottom};
  if (o.right < o.left) o.right = o.left;
  if (o.bottom < o.top) o.bottom = o.top;
  return o;
}
PangoAttribute* Ranged(PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  return a;
}
void AddColor(PangoAttrList* list, uint32_t argb, size_t start, size_t end) {
  auto ch = [&](int shift) { return static_cast<guint16>(((argb >> shift) & 0xFF) * 257); };
  pango_attr_list_insert(list, Ranged(pango_attr_foreground_new(ch(16), ch(8), ch(0)), start, end));
  pango_attr_list_insert(list, Ranged(pango_attr_foreground_alpha_new(ch(24)), start, end));
}
// Steps back to the start of the UTF-8 character before `pos`.
size_t PrevChar(const std::string& s, size_t pos) {
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}
size_t NextChar(const std::string& s, size_t pos) {
  if (pos >= s.size()) return s.size();
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

const uint32_t kDefaultLink = 0xFF0000FF, kDefaultLinkHover = 0xFFD3215F, kDisabledText = 0xFFA7A6AA;

}  // namespace

bool IsEnabled(const Control& c) {
  for (const Control* p = &c; p; p = p->GetParent())
    if (p->HasAttribute("enabled") && !AttributeIsTrue(p->GetAttribute("enabled"))) return false;
  return true;
}
void SetEnabled(Control& c, bool enabled) { c.SetAttribute("enabled", enabled ? "true" : "false"); }
bool IsSelected(const Control& c) { return AttributeIsTrue(c.GetAttribute("selected")); }
int ProgressValue(const Control& c) { return IntAttr(c, "value"); }
void SetProgressValue(Control& c, int value) { c.SetAttribute("value", std::to_string(value)); }

struct PageView::TextLayout {
  OwnedLayout layout;
  double x = 0, y = 0;        // where it is drawn on the page
  double relX = 0, relY = 0;  // the same from the control's top left corner
  std::vector<std::pair<size_t, size_t>> links;  // byte ranges by link index
  uint64_t key = 0;           // what it was made from (TextKey)
  // Its lines from the layout's top, found on the first drawing: a long text draws only
  // the lines in view, and asking pango for them anew costs as much as drawing all.
  struct Line {
    double top, bottom, baseline, x;
    PangoLayoutLine* line;
  };
  std::vector<Line> lines;
  bool linesKnown = false;
  TextLayout() = default;
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;
};

PageView::PageView(Page& page, const package::SkinPackage* package)
    : page_(page), images_(package, page.RuntimeImages()), width_(page.Width()), height_(page.Height()), clock_(&SteadyClock::Instance()) {
  measureSurface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  measure_.reset(cairo_create(measureSurface_.get()));
  pango_.reset(pango_cairo_create_context(measure_.get()));
  fallbackFont_.face = "Tahoma";
  fallbackFont_.size = 12;
}

PageView::~PageView() {
  texts_.clear();  // the layouts hold the context
}

void PageView::SetSize(int width, int height) {
  if (width == width_ && height == height_) return;
  damageAll_ = true;
  width_ = width;
  height_ = height;
  Invalidate();
}

void PageView::Invalidate() {
  if (invalidate_) invalidate_();
}

void PageView::Raise(const std::string& type, Control* sender, uintptr_t w, intptr_t l) {
  if (!notify_) return;
  Notify n;
  n.type = type;
  n.sender = sender;
  n.wParam = w;
  n.lParam = l;
  notify_(n);
}

const FontInfo& PageView::FontFor(int index) const {
  if (const FontInfo* f = page_.GetFont(index)) return *f;
  for (size_t i = 0; i < 256; ++i) {
    const FontInfo* f = page_.GetFont(static_cast<int>(i));
    if (f && f->isDefault) return *f;
  }
  if (const FontInfo* f = page_.GetFont(0)) return *f;
  return fallbackFont_;
}

// ---- layout ---------------------------------------------------------------------------

Rect PageView::GetRect(const Control* c) const {
  auto it = rects_.find(c);
  return it == rects_.end() ? Rect() : it->second;
}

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

void PageView::LayoutControl(Control* c, const Rect& r) {
  if (!c->IsVisible()) return;
  rects_[c] = r;
  order_.push_back(c);
  // A combo box's children are its items: they show in its drop-down, not in place.
  if (Is(*c, "Combo")) return;
  LayoutChildren(c, Deflate(r, RectAttr(*c, "inset")));
}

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
  if (vertical && AttributeIsTrue(c->GetAttribute("vscrollbar")) && fixed > inner.Height()) {
    // What does not fit scrolls: the children keep their sizes, the bar takes the right
    // edge and the children are clipped to what is left.
    int barWidth = platform::LeadingInt32(page_.GetDefaultAttribute("VScrollBar", "width"));
    if (barWidth <= 0 || barWidth > inner.Width()) barWidth = std::min(10, inner.Width());
    ScrollBar bar;
    bar.page = inner.Height();
    bar.max = fixed - inner.Height();
    bar.pos = std::max(0, std::min(bar.max, scroll_[c]));
    scroll_[c] = bar.pos;
    bar.track = Rect{inner.right - barWidth, inner.top, inner.right, inner.bottom};
    int thumbH = std::max(std::min(20, bar.track.Height()),
                          static_cast<int>(static_cast<int64_t>(bar.track.Height()) * bar.page / fixed));
    int thumbTop = bar.track.top + static_cast<int>(static_cast<int64_t>(bar.track.Height() - thumbH) * bar.pos / bar.max);
    bar.thumb = Rect{bar.track.left, thumbTop, bar.track.right, thumbTop + thumbH};
    bars_[c] = bar;
    clips_[c] = Rect{inner.left, inner.top, inner.right - barWidth, inner.bottom};
    area = Rect{inner.left, inner.top - bar.pos, inner.right - barWidth, inner.top - bar.pos + fixed};
  } else {
    scroll_.erase(c);
  }
  const int avail = vertical ? area.Height() : area.Width();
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
  if (elapsed < 0 || elapsed >= kSlideMs) {
    slides_.erase(it);
    return 0;
  }
  // Fast at first, settling into place (the remaining distance falls as a cube).
  double left = 1.0 - static_cast<double>(elapsed) / kSlideMs;
  return static_cast<int>(std::lround(left * left * left * height)) * it->second.direction;
}

bool PageView::Animating() {
  Layout();
  return !slides_.empty();
}

Rect PageView::ClipOf(const Control* c) const {
  auto it = clips_.find(c);
  return it != clips_.end() ? it->second : GetRect(c);
}

namespace {
Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return r.IsEmpty() ? Rect() : r;
}
bool SameRect(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
}  // namespace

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
      const bool image = a.first.size() >= 5 && a.first.compare(a.first.size() - 5, 5, "image") == 0;
      if (image && ParseImageRef(a.second, ref)) mix(registry.Generation(ref.file));
    }
  }
  return h;
}

std::vector<Rect> PageView::TakeDamage() {
  Layout();
  std::map<const Control*, Drawn> now;
  for (Control* c : order_) {
    // What shows of the control: its place within every parent's clip.
    Rect shown = GetRect(c);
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
    out.erase(std::remove_if(out.begin(), out.end(), [](const Rect& r) { return r.IsEmpty(); }), out.end());
  }
  damageAll_ = false;
  drawnRoot_ = page_.Root();
  drawn_.swap(now);
  drawnDropDown_ = dropDown;
  return out;
}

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

bool PageView::ScrollTo(const Control* c, int pos) {
  Layout();
  auto it = bars_.find(c);
  if (it == bars_.end()) return false;
  scroll_[c] = std::max(0, std::min(it->second.max, pos));
  Layout();
  Invalidate();
  return true;
}

// ---- drawing --------------------------------------------------------------------------

void PageView::Paint(cairo_t* cr) {
  // Texts follow the surface's font options (a screen's hinting, say): when they
  // change, every text is laid out again.
  OwnedFontOptions options(cairo_font_options_create());
  cairo_surface_get_font_options(cairo_get_target(cr), options.get());
  if (!fontOptions_ || !cairo_font_options_equal(options.get(), fontOptions_.get())) {
    pango_cairo_context_set_font_options(pango_.get(), options.get());
    texts_.clear();
    fontOptions_ = std::move(options);
  }
  Layout();
  cairo_save(cr);
  uint32_t bk;
  std::vector<int> round = ParseIntList(page_.GetWindowAttribute("roundcorner"), 2);
  RoundedRect(cr, Rect{0, 0, width_, height_}, round[0] / 2.0, round[1] / 2.0);
  cairo_clip(cr);
  if (ParseColor(page_.GetWindowAttribute("bkcolor"), bk)) {
    SetColor(cr, bk);
    cairo_paint(cr);
  }
  if (Control* root = page_.Root()) PaintControl(cr, root);
  PaintDropDown(cr);
  cairo_restore(cr);
}

void PageView::PaintControl(cairo_t* cr, Control* c) {
  auto it = rects_.find(c);
  if (it == rects_.end()) return;
  const Rect r = it->second;
  if (r.IsEmpty()) return;
  // Outside the area being redrawn nothing of the control or its children shows.
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  if (r.right <= x1 || r.left >= x2 || r.bottom <= y1 || r.top >= y2) return;
  cairo_save(cr);
  std::vector<int> round = ParseIntList(c->GetAttribute("borderround"), 2);
  RoundedRect(cr, r, round[0] / 2.0, round[1] / 2.0);
  cairo_clip(cr);

  uint32_t color;
  if (ColorAttr(*c, "bkcolor", color)) {
    SetColor(cr, color);
    cairo_paint(cr);
  }
  if (c->HasAttribute("bkimage")) DrawImage(cr, images_, c->GetAttribute("bkimage"), r);
  PaintStateImage(cr, c, r);
  PaintText(cr, c, r);

  int border = IntAttr(*c, "bordersize");
  if (border > 0) {
    if (!ColorAttr(*c, "bordercolor", color)) color = 0xFF000000;
    if (focus_ == c) ColorAttr(*c, "focusbordercolor", color);
    SetColor(cr, color);
    cairo_set_line_width(cr, border);
    Rect in{r.left, r.top, r.right, r.bottom};
    cairo_save(cr);
    cairo_translate(cr, border / 2.0, border / 2.0);
    RoundedRect(cr, Rect{in.left, in.top, in.right - border, in.bottom - border}, round[0] / 2.0, round[1] / 2.0);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  if (focusMark_ && focus_ == c) PaintFocusMark(cr, c, r);
  auto clip = clips_.find(c);
  if (clip != clips_.end()) {
    cairo_save(cr);
    cairo_rectangle(cr, clip->second.left, clip->second.top, clip->second.Width(), clip->second.Height());
    cairo_clip(cr);
  }
  for (int i = 0; i < c->GetCount(); ++i) PaintControl(cr, c->GetItemAt(i));
  if (clip != clips_.end()) cairo_restore(cr);
  if (bars_.count(c)) PaintScrollBar(cr, c);
  cairo_restore(cr);
}

void PageView::PaintScrollBar(cairo_t* cr, const Control* c) {
  const ScrollBar& bar = bars_[c];
  // The skin's bar (scrollbar.xml gives "VScrollBar" its images), else a plain one.
  std::string track = page_.GetDefaultAttribute("VScrollBar", "bknormalimage");
  if (track.empty()) track = page_.GetDefaultAttribute("VScrollBar", "bkimage");
  if (track.empty() || !DrawImage(cr, images_, track, bar.track)) {
    SetColor(cr, 0xFFEDEDED);
    cairo_rectangle(cr, bar.track.left, bar.track.top, bar.track.Width(), bar.track.Height());
    cairo_fill(cr);
  }
  const bool pushed = dragBar_ == c, hot = hotBar_ == c;
  std::string thumb = page_.GetDefaultAttribute(
      "VScrollBar", pushed ? "thumbpushedimage" : hot ? "thumbhotimage" : "thumbnormalimage");
  if (thumb.empty()) thumb = page_.GetDefaultAttribute("VScrollBar", "thumbnormalimage");
  if (thumb.empty() || !DrawImage(cr, images_, thumb, bar.thumb)) {
    SetColor(cr, pushed ? 0xFF8A8A8A : hot ? 0xFFA8A8A8 : 0xFFC1C1C1);
    Rect t = Deflate(bar.thumb, Rect{2, 1, 2, 1});
    RoundedRect(cr, t, t.Width() / 2.0, t.Width() / 2.0);
    cairo_fill(cr);
  }
  // The grip drawn over the thumb.
  std::string grip = page_.GetDefaultAttribute("VScrollBar", "railnormalimage");
  if (!grip.empty()) DrawImage(cr, images_, grip, bar.thumb);
}

void PageView::PaintStateImage(cairo_t* cr, Control* c, const Rect& r) {
  const bool enabled = IsEnabled(*c);
  const bool hot = enabled && hot_ == c && (pushed_ == nullptr || pushed_ == c);
  const bool pushed = enabled && pushed_ == c && hot_ == c;
  if (IsButtonLike(*c) || Is(*c, "Combo")) {
    // A strip of four equal parts side by side: normal, hot, pushed, disabled.
    int part = !enabled ? 3 : pushed ? 2 : hot ? 1 : 0;
    bool drawn = false;
    std::string strip = c->GetAttribute("stateimage");
    ImageRef ref;
    if (!strip.empty() && ParseImageRef(strip, ref)) {
      if (cairo_surface_t* img = images_.Get(ref.file)) {
        int w = cairo_image_surface_get_width(img) / 4, h = cairo_image_surface_get_height(img);
        ref.source = Rect{part * w, 0, part * w + w, h};
        ref.hasSource = true;
        drawn = DrawImage(cr, images_, ref, r);
      }
    } else {
      const char* names[] = {"normalimage", "hotimage", "pushedimage", "disabledimage"};
      std::string img = c->GetAttribute(names[part]);
      if (img.empty() && part == 2) img = c->GetAttribute("hotimage");
      if (img.empty()) img = c->GetAttribute("normalimage");
      if (!img.empty()) drawn = DrawImage(cr, images_, img, r);
    }
    if (IsOption(*c)) {
      bool selected = IsSelected(*c);
      std::string sel = c->GetAttribute(hot && c->HasAttribute("selectedhotimage") ? "selectedhotimage" : "selectedimage");
      if (selected && !sel.empty() && DrawImage(cr, images_, sel, r)) {
      } else if (!drawn) {
        // No image given or found: a plain box, filled when selected.
        SetColor(cr, enabled ? 0xFF8372FF : kDisabledText);
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.Width() - 1, r.Height() - 1);
        cairo_stroke(cr);
        if (selected) {
          cairo_rectangle(cr, r.left + 3, r.top + 3, r.Width() - 6, r.Height() - 6);
          cairo_fill(cr);
        }
      }
    }
  } else if (Is(*c, "Progress")) {
    int lo = IntAttr(*c, "min"), hi = IntAttr(*c, "max", 100), v = IntAttr(*c, "value");
    if (hi <= lo) return;
    v = std::max(lo, std::min(hi, v));
    double frac = double(v - lo) / (hi - lo);
    bool horizontal = !c->HasAttribute("hor") || AttributeIsTrue(c->GetAttribute("hor"));
    Rect fill = r;
    if (horizontal)
      fill.right = r.left + static_cast<int>(std::lround(r.Width() * frac));
    else
      fill.top = r.bottom - static_cast<int>(std::lround(r.Height() * frac));
    if (fill.IsEmpty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, fill.left, fill.top, fill.Width(), fill.Height());
    cairo_clip(cr);
    uint32_t fore;
    if (!c->HasAttribute("foreimage") || !DrawImage(cr, images_, c->GetAttribute("foreimage"), r)) {
      if (!ColorAttr(*c, "forecolor", fore)) fore = 0xFF8372FF;
      SetColor(cr, fore);
      cairo_paint(cr);
    }
    cairo_restore(cr);
  } else if (Is(*c, "Edit") && !c->HasAttribute("bordersize")) {
    SetColor(cr, focus_ == c ? 0xFF8372FF : 0xFFCCCCCC);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, r.left + 0.5, r.top + 0.5, r.Width() - 1, r.Height() - 1);
    cairo_stroke(cr);
  }
}

uint64_t PageView::TextKey(const Control* c) const {
  // Everything the layout of a text depends on: its content and attributes (the
  // revision), its size, and the states that colour it.
  uint64_t h = c->Revision();
  auto mix = [&h](uint64_t v) { h = h * 1000003u ^ v; };
  const Rect r = GetRect(c);
  mix(static_cast<uint64_t>(r.Width()));
  mix(static_cast<uint64_t>(r.Height()));
  mix(IsEnabled(*c));
  mix(hot_ == c);
  if (hot_ == c) mix(static_cast<uint64_t>(hotLink_ + 1));
  for (const Control* p = c->GetParent(); p; p = p->GetParent()) mix(p->Revision());  // "enabled" of a parent
  if (Is(*c, "Combo"))
    if (const Control* item = c->GetItemAt(c->GetCurSel())) mix(item->Revision());
  return h;
}

PageView::TextLayout* PageView::TextOf(Control* c) {
  auto rect = rects_.find(c);
  if (rect == rects_.end()) return nullptr;
  const uint64_t key = TextKey(c);
  std::unique_ptr<TextLayout>& slot = texts_[c];
  if (!slot || slot->key != key) {
    slot = std::make_unique<TextLayout>();
    slot->key = key;
    if (!BuildText(c, *slot)) slot->layout.reset();
  }
  if (!slot->layout) return nullptr;
  slot->x = rect->second.left + slot->relX;
  slot->y = rect->second.top + slot->relY;
  return slot.get();
}

Rect PageView::TextRoom(const Control* c, const Rect& r) const {
  Rect tr = Deflate(r, RectAttr(*c, "textpadding"));
  if (Is(*c, "Edit")) tr = Deflate(tr, Rect{4, 0, 4, 0});
  if (Is(*c, "Combo")) tr = Deflate(tr, Rect{6, 0, 20, 0});
  return tr;
}

bool PageView::MeasureText(Control* c, TextFit& out) {
  Layout();
  TextLayout* t = TextOf(c);
  if (!t) return false;
  PangoRectangle logical;
  pango_layout_get_pixel_extents(t->layout.get(), nullptr, &logical);
  const Rect room = TextRoom(c, rects_.at(c));
  out.width = logical.width;
  out.height = logical.height;
  out.roomWidth = room.Width();
  out.roomHeight = room.Height();
  out.wraps = pango_layout_get_width(t->layout.get()) > 0;
  out.unknownGlyphs = pango_layout_get_unknown_glyphs_count(t->layout.get());
  const double left = t->x + logical.x, top = t->y + logical.y;
  out.drawn = Rect{static_cast<int>(std::floor(left)), static_cast<int>(std::floor(top)),
                   static_cast<int>(std::ceil(left + logical.width)), static_cast<int>(std::ceil(top + logical.height))};
  return true;
}

bool PageView::BuildText(Control* c, TextLayout& out) {
  auto it = rects_.find(c);
  if (it == rects_.end()) return false;
  std::string source = c->GetText();
  if (Is(*c, "Combo")) {
    Control* item = c->GetItemAt(c->GetCurSel());
    source = item ? item->GetText() : std::string();
  }
  if (source.empty()) return false;
  Rect tr = TextRoom(c, it->second);
  const bool enabled = IsEnabled(*c);
  const FontInfo& base = FontFor(IntAttr(*c, "font", -1));
  uint32_t color = 0xFF000000;
  ColorAttr(*c, "textcolor", color);
  if (!enabled) {
    color = kDisabledText;
    ColorAttr(*c, "disabledtextcolor", color);
  } else if (hot_ == c) {
    ColorAttr(*c, "hottextcolor", color);
  }
  uint32_t linkColor = kDefaultLink, linkHover = kDefaultLinkHover;
  ParseColor(page_.GetWindowAttribute("linkfontcolor"), linkColor);
  ParseColor(page_.GetWindowAttribute("linkhoverfontcolor"), linkHover);

  out.layout.reset(pango_layout_new(pango_.get()));
  const OwnedFontDescription baseDesc = NewFontDescription(base);
  pango_layout_set_font_description(out.layout.get(), baseDesc.get());
  const OwnedAttrList ownedAttrs(pango_attr_list_new());
  PangoAttrList* attrs = ownedAttrs.get();
  std::string text;
  if (IsHtml(*c)) {
    RichText rich = ParseRichText(source);
    out.links.assign(rich.linkTargets.size(), {0, 0});
    for (const TextRun& run : rich.runs) {
      size_t start = text.size();
      text += run.text;
      size_t end = text.size();
      const FontInfo& f = run.font >= 0 ? FontFor(run.font) : base;
      FontInfo eff = f;
      eff.bold = f.bold || run.bold;
      eff.italic = f.italic || run.italic;
      const OwnedFontDescription d = NewFontDescription(eff);
      pango_attr_list_insert(attrs, Ranged(pango_attr_font_desc_new(d.get()), start, end));
      uint32_t runColor = run.hasColor ? run.color : color;
      if (run.link >= 0) {
        if (!run.hasColor) runColor = linkColor;
        if (run.link == hotLink_ && hot_ == c) runColor = linkHover;
        auto& range = out.links[static_cast<size_t>(run.link)];
        if (range.first == range.second) range.first = start;
        range.second = end;
      }
      if (!enabled) runColor = color;
      AddColor(attrs, runColor, start, end);
      if (run.underline || f.underline)
        pango_attr_list_insert(attrs, Ranged(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end));
    }
  } else {
    text = source;
    AddColor(attrs, color, 0, text.size());
    if (base.underline)
      pango_attr_list_insert(attrs, Ranged(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), 0, text.size()));
  }
  if (Is(*c, "Edit") && AttributeIsTrue(c->GetAttribute("password"))) text.assign(text.size(), '*');
  pango_layout_set_text(out.layout.get(), text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_attributes(out.layout.get(), attrs);

  // Texts wrap; labels, buttons and edit boxes keep one line and are clipped.
  const bool wrap = Is(*c, "Text") || AttributeIsTrue(c->GetAttribute("multiline"));
  std::string align = c->GetAttribute("align", IsButtonLike(*c) && !IsOption(*c) ? "center" : "left");
  std::string valign = c->GetAttribute("valign", wrap ? "top" : "vcenter");
  if (align == "top" || align == "bottom" || align == "vcenter") valign = align, align = "left";
  if (wrap) {
    pango_layout_set_width(out.layout.get(), tr.Width() * PANGO_SCALE);
    pango_layout_set_wrap(out.layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(out.layout.get(), align == "center" ? PANGO_ALIGN_CENTER
                                           : align == "right" ? PANGO_ALIGN_RIGHT
                                                              : PANGO_ALIGN_LEFT);
  }
  PangoRectangle ink, logical;
  pango_layout_get_pixel_extents(out.layout.get(), &ink, &logical);
  out.x = tr.left;
  if (!wrap) {
    if (align == "center") out.x = tr.left + (tr.Width() - logical.width) / 2.0;
    if (align == "right") out.x = tr.right - logical.width;
  }
  out.y = tr.top;
  if (valign == "vcenter" || valign == "center") out.y = tr.top + (tr.Height() - logical.height) / 2.0;
  if (valign == "bottom") out.y = tr.bottom - logical.height;
  out.relX = std::floor(out.x) - it->second.left;
  out.relY = std::floor(out.y) - it->second.top;
  return true;
}

void PageView::PaintText(cairo_t* cr, Control* c, const Rect& r) {
  TextLayout* text = TextOf(c);
  if (!text) {
    if (Is(*c, "Edit") && focus_ == c) {
      SetColor(cr, 0xFF000000);
      cairo_rectangle(cr, r.left + 4, r.top + 4, 1, r.Height() - 8);
      cairo_fill(cr);
    }
    return;
  }
  TextLayout& t = *text;
  Rect tr = Deflate(r, RectAttr(*c, "textpadding"));
  cairo_save(cr);
  cairo_rectangle(cr, tr.left, tr.top, tr.Width(), tr.Height());
  cairo_clip(cr);
  if (Is(*c, "Edit") && focus_ == c && anchor_ != caret_) {
    size_t size = c->GetText().size();
    int from = static_cast<int>(std::min(std::min(anchor_, caret_), size));
    int to = static_cast<int>(std::min(std::max(anchor_, caret_), size));
    // Edit boxes keep one line: the selection is the band between its two ends.
    PangoRectangle a, b;
    pango_layout_index_to_pos(t.layout.get(), from, &a);
    pango_layout_index_to_pos(t.layout.get(), to, &b);
    double left = t.x + std::min(a.x, b.x) / double(PANGO_SCALE), right = t.x + std::max(a.x, b.x) / double(PANGO_SCALE);
    SetColor(cr, 0xFFB5D5FF);
    cairo_rectangle(cr, std::floor(left), t.y, std::ceil(right) - std::floor(left), a.height / double(PANGO_SCALE));
    cairo_fill(cr);
  }
  if (!t.linesKnown) {
    const OwnedLayoutIter ownedIter(pango_layout_get_iter(t.layout.get()));
    PangoLayoutIter* it = ownedIter.get();
    do {
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      t.lines.push_back(TextLayout::Line{logical.y / double(PANGO_SCALE), (logical.y + logical.height) / double(PANGO_SCALE),
                                         pango_layout_iter_get_baseline(it) / double(PANGO_SCALE),
                                         logical.x / double(PANGO_SCALE), pango_layout_iter_get_line_readonly(it)});
    } while (pango_layout_iter_next_line(it));
    t.linesKnown = true;
  }
  // Only the lines inside the area being drawn (a long licence has hundreds).
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  for (const TextLayout::Line& line : t.lines) {
    if (t.y + line.bottom < y1) continue;
    if (t.y + line.top > y2) break;
    cairo_move_to(cr, t.x + line.x, t.y + line.baseline);
    pango_cairo_show_layout_line(cr, line.line);
  }
  if (Is(*c, "Edit") && focus_ == c) {
    PangoRectangle pos;
    pango_layout_index_to_pos(t.layout.get(), static_cast<int>(std::min(caret_, c->GetText().size())), &pos);
    SetColor(cr, 0xFF000000);
    cairo_rectangle(cr, std::floor(t.x + pos.x / double(PANGO_SCALE)), t.y, 1, pos.height / double(PANGO_SCALE));
    cairo_fill(cr);
  }
  if (Is(*c, "Combo")) {
    // The drop-down arrow.
    SetColor(cr, 0xFF666666);
    double ax = r.right - 14, ay = r.top + r.Height() / 2.0 - 2;
    cairo_move_to(cr, ax - 4, ay);
    cairo_line_to(cr, ax + 4, ay);
    cairo_line_to(cr, ax, ay + 5);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

Rect PageView::DropDownRect() const {
  if (!dropDown_) return Rect();
  Rect r = GetRect(dropDown_);
  std::vector<int> size = ParseIntList(dropDown_->GetAttribute("dropboxsize"), 2);
  int w = size[0] > 0 ? size[0] : r.Width();
  int itemH = std::max(1, r.Height());
  int h = std::min(size[1] > 0 ? size[1] : itemH * dropDown_->GetCount(), itemH * dropDown_->GetCount());
  Rect d{r.left, r.bottom, r.left + w, r.bottom + h};
  if (d.bottom > height_) d = Rect{r.left, r.top - h, r.left + w, r.top};  // no room below: open upward
  return d;
}

void PageView::PaintDropDown(cairo_t* cr) {
  if (!dropDown_ || rects_.find(dropDown_) == rects_.end()) return;
  Rect d = DropDownRect();
  int itemH = std::max(1, GetRect(dropDown_).Height());
  cairo_save(cr);
  cairo_rectangle(cr, d.left, d.top, d.Width(), d.Height());
  cairo_clip(cr);
  SetColor(cr, 0xFFFFFFFF);
  cairo_paint(cr);
  const FontInfo& font = FontFor(IntAttr(*dropDown_, "font", -1));
  const OwnedFontDescription ownedDesc = NewFontDescription(font);
  PangoFontDescription* desc = ownedDesc.get();
  for (int i = 0; i < dropDown_->GetCount(); ++i) {
    Rect ir{d.left, d.top + i * itemH, d.right, d.top + (i + 1) * itemH};
    if (i == dropDown_->GetCurSel()) {
      SetColor(cr, 0xFFE8E4FF);
      cairo_rectangle(cr, ir.left, ir.top, ir.Width(), ir.Height());
      cairo_fill(cr);
    }
    const OwnedLayout owned(pango_cairo_create_layout(cr));
    PangoLayout* l = owned.get();
    pango_layout_set_font_description(l, desc);
    std::string t = dropDown_->GetItemAt(i)->GetText();
    pango_layout_set_text(l, t.c_str(), static_cast<int>(t.size()));
    PangoRectangle lr;
    pango_layout_get_pixel_extents(l, nullptr, &lr);
    SetColor(cr, 0xFF333333);
    cairo_move_to(cr, ir.left + 6, ir.top + (ir.Height() - lr.height) / 2);
    pango_cairo_show_layout(cr, l);
  }
  SetColor(cr, 0xFFCCCCCC);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, d.left + 0.5, d.top + 0.5, d.Width() - 1, d.Height() - 1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// ---- input ----------------------------------------------------------------------------

Control* PageView::HitTest(int x, int y) {
  // The last control drawn at the point is the one on top.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    Control* c = *it;
    if (!IsInteractive(*c) || !GetRect(c).Contains(x, y)) continue;
    // Inside every parent too: a parent clips what it holds.
    bool inside = true;
    for (Control* p = c->GetParent(); p && inside; p = p->GetParent())
      if (rects_.count(p)) inside = ClipOf(p).Contains(x, y);
    if (inside) return c;
  }
  return nullptr;
}

int PageView::LinkAt(Control* c, int x, int y) {
  if (!c || !IsHtml(*c)) return -1;
  const TextLayout* text = TextOf(c);
  if (!text) return -1;
  const TextLayout& t = *text;
  int index = 0, trailing = 0;
  if (!pango_layout_xy_to_index(t.layout.get(), static_cast<int>((x - t.x) * PANGO_SCALE),
                                static_cast<int>((y - t.y) * PANGO_SCALE), &index, &trailing))
    return -1;
  for (size_t i = 0; i < t.links.size(); ++i)
    if (static_cast<size_t>(index) >= t.links[i].first && static_cast<size_t>(index) < t.links[i].second)
      return static_cast<int>(i);
  return -1;
}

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
    Rect u{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
    for (size_t i = range.first; i < range.second; ++i) {
      PangoRectangle p;
      pango_layout_index_to_pos(t.layout.get(), static_cast<int>(i), &p);
      if (p.width < 0) p.x += p.width, p.width = -p.width;
      u.left = std::min(u.left, static_cast<int>(std::floor(t.x + p.x / double(PANGO_SCALE))));
      u.top = std::min(u.top, static_cast<int>(std::floor(t.y + p.y / double(PANGO_SCALE))));
      u.right = std::max(u.right, static_cast<int>(std::ceil(t.x + (p.x + p.width) / double(PANGO_SCALE))));
      u.bottom = std::max(u.bottom, static_cast<int>(std::ceil(t.y + (p.y + p.height) / double(PANGO_SCALE))));
    }
    out.push_back(u.IsEmpty() ? Rect() : u);
  }
  return out;
}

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
      for (int i = 0; i < o->GetCount(); ++i) stack.push_back(o->GetItemAt(i));
    }
  }
  if (notify) Raise("selectchanged", &c);
  Invalidate();
}

bool PageView::SelectComboItem(Control& combo, int index, bool notify) {
  int before = combo.GetCurSel();
  if (index == before || !combo.SelectItem(index)) return false;
  if (notify) Raise("itemselect", &combo, static_cast<uintptr_t>(index), before);
  Invalidate();
  return true;
}

void PageView::PaintFocusMark(cairo_t* cr, Control* c, const Rect& r) {
  // An edit box shows its focus with its border and caret.
  if (Is(*c, "Edit")) return;
  Rect mark = r;
  double inset = r.Width() < 12 || r.Height() < 12 ? 0.5 : 1.5;
  if (focusLink_ >= 0) {
    std::vector<Rect> links = LinkRectsOf(c);
    if (static_cast<size_t>(focusLink_) >= links.size() || links[focusLink_].IsEmpty()) return;
    mark = links[focusLink_];
    inset = -0.5;  // around the link's glyphs
  }
  uint32_t color = 0xFF333333;
  ColorAttr(*c, "focusmarkcolor", color);
  static const double kDash[] = {2.0, 2.0};
  cairo_save(cr);
  cairo_set_dash(cr, kDash, 2, 0);
  cairo_set_line_width(cr, 1);
  SetColor(cr, color);
  cairo_rectangle(cr, mark.left + inset, mark.top + inset, mark.Width() - 2 * inset, mark.Height() - 2 * inset);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void PageView::Press(Control& c, int link) {
  Layout();
  if (!IsEnabled(c) || GetRect(&c).IsEmpty()) return;
  if (link >= 0)
    Raise("link", &c, static_cast<uintptr_t>(link));
  else
    Activate(&c);
  Invalidate();
}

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
  for (size_t row = 0; row < stops.size();) {
    size_t end = row + 1;
    while (end < stops.size() && stops[end].rect.top < stops[row].rect.bottom) ++end;
    std::stable_sort(stops.begin() + row, stops.begin() + end,
                     [](const FocusStop& a, const FocusStop& b) { return a.rect.left < b.rect.left; });
    row = end;
  }
  return stops;
}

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

bool PageView::SetEditText(Control& c, const std::string& text) {
  if (!Is(c, "Edit") || AttributeIsTrue(c.GetAttribute("readonly"))) return false;
  c.SetText(text);
  if (focus_ == &c) caret_ = anchor_ = text.size();
  Raise("textchanged", &c);
  Invalidate();
  return true;
}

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
  size_t from = std::min(std::min(anchor_, caret_), text.size()), to = std::min(std::max(anchor_, caret_), text.size());
  return text.substr(from, to - from);
}

void PageView::ReplaceSelection(Control* c, const std::string& with) {
  std::string text = c->GetText();
  size_t from = std::min(std::min(anchor_, caret_), text.size()), to = std::min(std::max(anchor_, caret_), text.size());
  text.replace(from, to - from, with);
  caret_ = anchor_ = from + with.size();
  c->SetText(text);
  Raise("textchanged", c);
}

bool PageView::EditKey(Control* c, uint32_t key, uint32_t mods) {
  const std::string text = c->GetText();
  caret_ = std::min(caret_, text.size());
  anchor_ = std::min(anchor_, text.size());
  const bool editable = !AttributeIsTrue(c->GetAttribute("readonly"));
  const bool selection = anchor_ != caret_;
  size_t to = caret_;
  switch (key) {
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
      if (!selection || AttributeIsTrue(c->GetAttribute("password"))) return false;
      std::string chosen = SelectedText();
      if (setClipboard_)
        setClipboard_(chosen);
      else
        ownClipboard_ = chosen;
      if (key == KeyCut && editable) ReplaceSelection(c, std::string());
      return key == KeyCut;
    }
    case KeyPaste: {
      if (!editable) return false;
      std::string pasted = getClipboard_ ? getClipboard_() : ownClipboard_;
      pasted = pasted.substr(0, pasted.find_first_of("\r\n"));  // one line
      return InsertText(c, pasted);
    }
    case KeyBackspace:
    case KeyDelete: {
      if (!editable) return false;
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
  size_t maxChars = static_cast<size_t>(IntAttr(*c, "maxchar", 255));
  if (text.size() - selected + typed.size() > maxChars) return false;
  ReplaceSelection(c, typed);
  return true;
}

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
        int travel = bar->second.track.Height() - bar->second.thumb.Height();
        if (travel > 0)
          scroll(dragBar_, dragStartPos_ + static_cast<int>(static_cast<int64_t>(e.y - dragStartY_) * bar->second.max / travel));
        return true;
      }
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
        scroll(c, bar.pos + (e.y < bar.thumb.top ? -bar.page : bar.page));  // a page at a time
      }
      return true;
    }
    case InputType::MouseUp:
      if (!dragBar_) return false;
      dragBar_ = nullptr;
      changed = true;
      return true;
    case InputType::MouseLeave:
      if (hotBar_) changed = true;
      hotBar_ = nullptr;
      return false;
    default:
      return false;
  }
}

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
        if (GetRect(combo).Contains(e.x, e.y)) return true;  // a click on the box closes it
      }
      Control* hit = HitTest(e.x, e.y);
      if (hit && !IsEnabled(*hit)) hit = nullptr;
      hot_ = hit;
      pushed_ = hit;
      pushedLink_ = LinkAt(hit, e.x, e.y);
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
        if (const TextLayout* t = TextOf(hit)) {
          pango_layout_xy_to_index(t->layout.get(), static_cast<int>((e.x - t->x) * PANGO_SCALE),
                                   static_cast<int>((e.y - t->y) * PANGO_SCALE), &index, &trailing);
          at = std::min(at, static_cast<size_t>(index));
          for (; trailing > 0 && at < hit->GetText().size(); --trailing) at = NextChar(hit->GetText(), at);
        }
        caret_ = anchor_ = at;
        changed = true;
      }
      if (hit && !IsHtml(*hit)) changed = true;
      break;
    }
    case InputType::MouseUp: {
      Control* hit = HitTest(e.x, e.y);
      Control* pushed = pushed_;
      int link = pushedLink_;
      pushed_ = nullptr;
      pushedLink_ = -1;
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
      if (dropDown_ && e.key == KeyEscape) {
        dropDown_ = nullptr;
        return true;
      }
      if (e.key == KeyTab) return MoveFocus((e.mods & ModShift) != 0);
      if (e.key == KeyEscape) {
        Raise("escape", focus_);
        return true;
      }
      if (!focus_ || !IsEnabled(*focus_)) return false;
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
      if (!focus_ || !Is(*focus_, "Edit") || !IsEnabled(*focus_)) return false;
      changed = InsertText(focus_, e.text);
      break;
    }
  }
  changed = changed || before != hot_ || beforeLink != hotLink_;
  if (changed) Invalidate();
  return changed;
}

}  // namespace uikit
