// PageView: the view of one page; its layout, drawing and input are in PageView_*.cpp.
#include "uikit/PageView.h"

#include <pango/pangocairo.h>

#include "uikit/PageViewParts.h"

namespace uikit {

using namespace pageview;

bool IsEnabled(const Control& c) {
  // Walks from the control up through every parent. Any one with an explicit non-true "enabled"
  // disables it; a missing attribute counts as enabled.
  for (const Control* p = &c; p; p = p->GetParent())
    if (p->HasAttribute("enabled") && !AttributeIsTrue(p->GetAttribute("enabled"))) return false;
  return true;
}
// Stored as "true"/"false" text in the same attribute that IsEnabled and the markup read.
void SetEnabled(Control& c, bool enabled) { c.SetAttribute("enabled", enabled ? "true" : "false"); }
bool IsSelected(const Control& c) { return AttributeIsTrue(c.GetAttribute("selected")); }
int ProgressValue(const Control& c) { return IntAttr(c, "value"); }
void SetProgressValue(Control& c, int value) { c.SetAttribute("value", std::to_string(value)); }

PageView::PageView(Page& page, const package::SkinPackage* package)
    : page_(page), images_(package, page.RuntimeImages()), width_(page.Width()), height_(page.Height()), clock_(&SteadyClock::Instance()) {
  // The 1×1 surface only supplies a cairo context, and from it a pango context, for measuring text
  // outside Paint.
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
  // An unchanged size does nothing. A new size marks the whole page damaged and asks the host to
  // redraw.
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
  // With no handler set, notifications are dropped.
  if (!notify_) return;
  Notify n;
  n.type = type;
  n.sender = sender;
  n.wParam = w;
  n.lParam = l;
  notify_(n);
}

// Tries, in order: the requested index, the first font marked default among indexes 0–255, font 0,
// then Tahoma at size 12. With fonts {0, 2 marked default}, index 3 gives font 2.
const FontInfo& PageView::FontFor(int index) const {
  if (const FontInfo* f = page_.GetFont(index)) return *f;
  for (size_t i = 0; i < 256; ++i) {
    const FontInfo* f = page_.GetFont(static_cast<int>(i));
    if (f && f->isDefault) return *f;
  }
  if (const FontInfo* f = page_.GetFont(0)) return *f;
  return fallbackFont_;
}

}  // namespace uikit
