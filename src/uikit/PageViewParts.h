// What the units of PageView (PageView.cpp, _layout, _paint, _input) share: the
// attribute helpers over a control and the laid-out text of one. Only they include it.
#pragma once
#include <pango/pangocairo.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "uikit/PageView.h"
#include "uikit/RichText.h"

namespace uikit {

namespace pageview {

inline bool Is(const Control& c, const char* cls) { return strcasecmp(c.GetClass().c_str(), cls) == 0; }
inline bool IsButtonLike(const Control& c) { return Is(c, "Button") || Is(c, "Option") || Is(c, "CheckBox"); }
inline bool IsOption(const Control& c) { return Is(c, "Option") || Is(c, "CheckBox"); }
inline bool IsHtml(const Control& c) { return AttributeIsTrue(c.GetAttribute("showhtml")); }
inline bool IsInteractive(const Control& c) {
  return IsButtonLike(c) || Is(c, "Combo") || Is(c, "Edit") || IsHtml(c);
}

inline int IntAttr(const Control& c, const char* name, int def = 0) {
  return c.HasAttribute(name) ? platform::LeadingInt32(c.GetAttribute(name)) : def;
}
inline Rect RectAttr(const Control& c, const char* name) {
  std::vector<int> v = ParseIntList(c.GetAttribute(name), 4);
  return Rect{v[0], v[1], v[2], v[3]};
}
inline bool ColorAttr(const Control& c, const char* name, uint32_t& argb) {
  return c.HasAttribute(name) && ParseColor(c.GetAttribute(name), argb);
}
inline void SetColor(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
}
inline Rect Deflate(const Rect& r, const Rect& by) {
  Rect o{r.left + by.left, r.top + by.top, r.right - by.right, r.bottom - by.bottom};
  if (o.right < o.left) o.right = o.left;
  if (o.bottom < o.top) o.bottom = o.top;
  return o;
}

}  // namespace pageview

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

}  // namespace uikit
