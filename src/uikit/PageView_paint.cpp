// PageView: drawing the page, its controls, texts, the open list and the focus mark.
#include "uikit/PageView.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "uikit/Fonts.h"

#include "uikit/PageViewParts.h"

namespace uikit {

using namespace pageview;

namespace {

// rx and ry are radii, clamped to half the size; a zero radius gives a plain rectangle. Scaling by
// the radii turns unit arcs into elliptical corners. The restore undoes the transform but keeps
// the path.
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
// Pango attribute ranges are byte indexes into the layout's UTF-8 text.
PangoAttribute* Ranged(PangoAttribute* a, size_t start, size_t end) {
  a->start_index = static_cast<guint>(start);
  a->end_index = static_cast<guint>(end);
  return a;
}
// Widens 8-bit channels to pango's 16 bits; times 257 sends 255 to 65535 and 0x80 to 32896.
void AddColor(PangoAttrList* list, uint32_t argb, size_t start, size_t end) {
  auto ch = [&](int shift) { return static_cast<guint16>(((argb >> shift) & 0xFF) * 257); };
  pango_attr_list_insert(list, Ranged(pango_attr_foreground_new(ch(16), ch(8), ch(0)), start, end));
  pango_attr_list_insert(list, Ranged(pango_attr_foreground_alpha_new(ch(24)), start, end));
}

// ARGB, as SetColor reads it.
const uint32_t kDefaultLink = 0xFF0000FF, kDefaultLinkHover = 0xFFD3215F, kDisabledText = 0xFFA7A6AA;

}  // namespace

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
  // roundcorner holds diameters, halved into radii; everything drawn is clipped to that shape.
  std::vector<int> round = ParseIntList(page_.GetWindowAttribute("roundcorner"), 2);
  RoundedRect(cr, Rect{0, 0, width_, height_}, round[0] / 2.0, round[1] / 2.0);
  cairo_clip(cr);
  if (ParseColor(page_.GetWindowAttribute("bkcolor"), bk)) {
    SetColor(cr, bk);
    cairo_paint(cr);
  }
  // The open list is drawn last so it lies over every control.
  if (Control* root = page_.Root()) PaintControl(cr, root);
  PaintDropDown(cr);
  cairo_restore(cr);
}

// Skips controls that were not laid out, are empty or lie outside the area being drawn. That also
// skips their children, which are clipped to the parent's rounded shape anyway.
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

  // Drawing order: background colour, background image, state image, text, border, focus mark,
  // children, scroll bar.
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
    // The border is black unless bordercolor is given; a focused control uses focusbordercolor if
    // it has one.
    if (!ColorAttr(*c, "bordercolor", color)) color = 0xFF000000;
    if (focus_ == c) ColorAttr(*c, "focusbordercolor", color);
    SetColor(cr, color);
    cairo_set_line_width(cr, border);
    Rect in{r.left, r.top, r.right, r.bottom};
    cairo_save(cr);
    // A stroke is centred on its path, so shifting by half the width and shrinking by the width
    // keeps the line inside r. Example: border 2 over 0..100 puts the path at 1..99 and the ink at
    // 0..100.
    cairo_translate(cr, border / 2.0, border / 2.0);
    RoundedRect(cr, Rect{in.left, in.top, in.right - border, in.bottom - border}, round[0] / 2.0, round[1] / 2.0);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  if (focusMark_ && focus_ == c) PaintFocusMark(cr, c, r);
  // The scroll clip holds the children only; the bar is drawn after it is restored.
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

// Each part uses the skin's image for "VScrollBar" and falls back to a plain grey shape when there
// is no image or it does not draw.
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
  // A missing hot or pushed thumb image falls back to the normal one.
  std::string thumb = page_.GetDefaultAttribute(
      "VScrollBar", pushed ? "thumbpushedimage" : hot ? "thumbhotimage" : "thumbnormalimage");
  if (thumb.empty()) thumb = page_.GetDefaultAttribute("VScrollBar", "thumbnormalimage");
  if (thumb.empty() || !DrawImage(cr, images_, thumb, bar.thumb)) {
    SetColor(cr, pushed ? 0xFF8A8A8A : hot ? 0xFFA8A8A8 : 0xFFC1C1C1);
    // Insets 2 px at the sides and 1 px at the ends; a radius of half the width gives round ends.
    Rect t = Deflate(bar.thumb, Rect{2, 1, 2, 1});
    RoundedRect(cr, t, t.Width() / 2.0, t.Width() / 2.0);
    cairo_fill(cr);
  }
  // The grip drawn over the thumb.
  std::string grip = page_.GetDefaultAttribute("VScrollBar", "railnormalimage");
  if (!grip.empty()) DrawImage(cr, images_, grip, bar.thumb);
}

// A control shows hot only while no other control is pushed, and pushed only while the pointer is
// still over it.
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
        // Each part is a quarter of the strip. Example: 400 wide, the hot part is the source x
        // 100..200.
        int w = cairo_image_surface_get_width(img) / 4, h = cairo_image_surface_get_height(img);
        ref.source = Rect{part * w, 0, part * w + w, h};
        ref.hasSource = true;
        drawn = DrawImage(cr, images_, ref, r);
      }
    } else {
      const char* names[] = {"normalimage", "hotimage", "pushedimage", "disabledimage"};
      std::string img = c->GetAttribute(names[part]);
      // A missing pushed image falls back to the hot one, then any missing one to the normal
      // image.
      if (img.empty() && part == 2) img = c->GetAttribute("hotimage");
      if (img.empty()) img = c->GetAttribute("normalimage");
      if (!img.empty()) drawn = DrawImage(cr, images_, img, r);
    }
    if (IsOption(*c)) {
      bool selected = IsSelected(*c);
      std::string sel = c->GetAttribute(hot && c->HasAttribute("selectedhotimage") ? "selectedhotimage" : "selectedimage");
      // A selected image is drawn over the state image. Once drawn, the plain box is left out.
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
    // min defaults to 0 and max to 100. Example: 0..200 with value 50 on a bar 120 wide fills 30
    // px.
    int lo = IntAttr(*c, "min"), hi = IntAttr(*c, "max", 100), v = IntAttr(*c, "value");
    if (hi <= lo) return;
    v = std::max(lo, std::min(hi, v));
    double frac = double(v - lo) / (hi - lo);
    // Horizontal unless hor is present and not true; a vertical bar fills from the bottom.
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
    // The fore image is drawn over the whole rect and clipped to the filled part, so it is
    // revealed, not squeezed.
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
  // A combo shows its selected item's text, so that item's revision counts too.
  if (Is(*c, "Combo"))
    if (const Control* item = c->GetItemAt(c->GetCurSel())) mix(item->Revision());
  return h;
}

// Caches one layout per control in texts_ and rebuilds it when TextKey changes. A failed build
// stays cached as empty, so null comes back without retrying until the key changes. x and y are
// set again on each call from the rect, because scrolling moves a control without changing its
// key.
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

// Edit boxes keep 4 px at each side; combos keep 6 at the left and 20 at the right for the arrow.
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
  // Only wrapping texts are given a layout width, so a width above zero means the text wraps.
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
  // No text, no layout; PaintText then draws a focused edit's caret on its own.
  if (source.empty()) return false;
  Rect tr = TextRoom(c, it->second);
  const bool enabled = IsEnabled(*c);
  const FontInfo& base = FontFor(IntAttr(*c, "font", -1));
  uint32_t color = 0xFF000000;
  ColorAttr(*c, "textcolor", color);
  // A disabled text takes disabledtextcolor or the default grey; hottextcolor applies only while
  // enabled.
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
    // Each range starts at {0,0}. The first run of a link sets its start and later runs move its
    // end, so a link split into runs covers them all.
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
      // Disabled, the whole text, links too, takes the disabled colour.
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
  // One asterisk per byte keeps the layout's byte indexes equal to the real text's, for the caret
  // and the selection.
  if (Is(*c, "Edit") && AttributeIsTrue(c->GetAttribute("password"))) text.assign(text.size(), '*');
  pango_layout_set_text(out.layout.get(), text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_attributes(out.layout.get(), attrs);

  // Texts wrap; labels, buttons and edit boxes keep one line and are clipped.
  const bool wrap = Is(*c, "Text") || AttributeIsTrue(c->GetAttribute("multiline"));
  // Plain buttons centre by default; options, checkboxes and everything else start at the left. A
  // vertical word given in align moves to valign.
  std::string align = c->GetAttribute("align", IsButtonLike(*c) && !IsOption(*c) ? "center" : "left");
  std::string valign = c->GetAttribute("valign", wrap ? "top" : "vcenter");
  if (align == "top" || align == "bottom" || align == "vcenter") valign = align, align = "left";
  if (wrap) {
    // Only wrapping texts have a width, and pango aligns them within it; one-line texts are placed
    // by hand below.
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
    // Example: room 100 wide with text 40 wide starts 30 in.
    if (align == "center") out.x = tr.left + (tr.Width() - logical.width) / 2.0;
    if (align == "right") out.x = tr.right - logical.width;
  }
  out.y = tr.top;
  if (valign == "vcenter" || valign == "center") out.y = tr.top + (tr.Height() - logical.height) / 2.0;
  if (valign == "bottom") out.y = tr.bottom - logical.height;
  // Floored to whole pixels and kept from the control's corner; TextOf adds them to the current
  // rect.
  out.relX = std::floor(out.x) - it->second.left;
  out.relY = std::floor(out.y) - it->second.top;
  return true;
}

void PageView::PaintText(cairo_t* cr, Control* c, const Rect& r) {
  TextLayout* text = TextOf(c);
  if (!text) {
    // An empty focused edit still shows a caret near its left edge.
    if (Is(*c, "Edit") && focus_ == c) {
      SetColor(cr, 0xFF000000);
      cairo_rectangle(cr, r.left + 4, r.top + 4, 1, r.Height() - 8);
      cairo_fill(cr);
    }
    return;
  }
  TextLayout& t = *text;
  // Clipped to the textpadding room, without the edit and combo insets that TextRoom adds.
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
    // Positions are in pango units. The band spans the two x's and takes the height of the
    // character at the start.
    pango_layout_index_to_pos(t.layout.get(), from, &a);
    pango_layout_index_to_pos(t.layout.get(), to, &b);
    double left = t.x + std::min(a.x, b.x) / double(PANGO_SCALE), right = t.x + std::max(a.x, b.x) / double(PANGO_SCALE);
    SetColor(cr, 0xFFB5D5FF);
    cairo_rectangle(cr, std::floor(left), t.y, std::ceil(right) - std::floor(left), a.height / double(PANGO_SCALE));
    cairo_fill(cr);
  }
  // The lines are read once per layout. Each line pointer belongs to the layout and lives as long
  // as it, and a new TextLayout is made when the key changes.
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
    // Lines run top to bottom: skip those above the drawn area and stop at the first one below.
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
    // An arrow 8 px wide and 5 high, centred 14 px from the right edge.
    double ax = r.right - 14, ay = r.top + r.Height() / 2.0 - 2;
    cairo_move_to(cr, ax - 4, ay);
    cairo_line_to(cr, ax + 4, ay);
    cairo_line_to(cr, ax, ay + 5);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// dropboxsize gives the width and height; zero means the combo's width, or every item. The height
// never exceeds all the items. Example: items 24 high, 10 items, "0,150" gives min(150, 240) =
// 150. It opens upward when it would pass height_.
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
  // Nothing is drawn unless the combo was laid out this time.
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
    // The selected item gets a tinted band.
    if (i == dropDown_->GetCurSel()) {
      SetColor(cr, 0xFFE8E4FF);
      cairo_rectangle(cr, ir.left, ir.top, ir.Width(), ir.Height());
      cairo_fill(cr);
    }
    // Each item gets a fresh layout from `cr`, not from the cached texts.
    const OwnedLayout owned(pango_cairo_create_layout(cr));
    PangoLayout* l = owned.get();
    pango_layout_set_font_description(l, desc);
    std::string t = dropDown_->GetItemAt(i)->GetText();
    pango_layout_set_text(l, t.c_str(), static_cast<int>(t.size()));
    PangoRectangle lr;
    pango_layout_get_pixel_extents(l, nullptr, &lr);
    SetColor(cr, 0xFF333333);
    // Text is indented 6 px and centred in the item's height.
    cairo_move_to(cr, ir.left + 6, ir.top + (ir.Height() - lr.height) / 2);
    pango_cairo_show_layout(cr, l);
  }
  SetColor(cr, 0xFFCCCCCC);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, d.left + 0.5, d.top + 0.5, d.Width() - 1, d.Height() - 1);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void PageView::PaintFocusMark(cairo_t* cr, Control* c, const Rect& r) {
  // An edit box shows its focus with its border and caret.
  if (Is(*c, "Edit")) return;
  Rect mark = r;
  // Small controls get a 0.5 inset so the mark stays inside; others get 1.5. A link's mark sits
  // 0.5 outside its glyph box.
  double inset = r.Width() < 12 || r.Height() < 12 ? 0.5 : 1.5;
  if (focusLink_ >= 0) {
    std::vector<Rect> links = LinkRectsOf(c);
    if (static_cast<size_t>(focusLink_) >= links.size() || links[focusLink_].IsEmpty()) return;
    mark = links[focusLink_];
    inset = -0.5;  // around the link's glyphs
  }
  uint32_t color = 0xFF333333;
  ColorAttr(*c, "focusmarkcolor", color);
  // Dashes of 2 px with gaps of 2 px.
  static const double kDash[] = {2.0, 2.0};
  cairo_save(cr);
  cairo_set_dash(cr, kDash, 2, 0);
  cairo_set_line_width(cr, 1);
  SetColor(cr, color);
  cairo_rectangle(cr, mark.left + inset, mark.top + inset, mark.Width() - 2 * inset, mark.Height() - 2 * inset);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace uikit
