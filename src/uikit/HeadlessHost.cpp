/*
 * Drives a PageView without a window: each input method hands an event to the view, then Repaint
 * draws only the damaged areas into an offscreen ARGB32 cairo image sized to the view times the
 * scale. When the view's size or the scale no longer matches the image, Repaint falls back to a
 * full Render. PaintInto is the one drawing path for both: it clears the clipped areas, then lets
 * the view paint over them. Pixel and WritePng read that image afterwards.
 */
#include "uikit/HeadlessHost.h"

#include <algorithm>

namespace uikit {

HeadlessHost::HeadlessHost(Page& page, const package::SkinPackage* package) : view_(page, package) {}

HeadlessHost::~HeadlessHost() = default;

bool HeadlessHost::SurfaceFits() const {
  // A view of zero or negative size still gets a 1x1 page-pixel image; a 300x200 view at scale 2
  // needs exactly 600x400 device pixels.
  return surface_ && cairo_image_surface_get_width(surface_.get()) == std::max(1, view_.Width()) * scale_ &&
         cairo_image_surface_get_height(surface_.get()) == std::max(1, view_.Height()) * scale_;
}

void HeadlessHost::SetScale(int scale) {
  // Clamped to 1..4, so 0 becomes 1 and 8 becomes 4; rendering at once rebuilds the image, since
  // SurfaceFits then fails.
  scale_ = std::max(1, std::min(4, scale));
  Render();
}

void HeadlessHost::PaintInto(const std::vector<Rect>& areas) {
  const OwnedCairo owned(cairo_create(surface_.get()));
  cairo_t* cr = owned.get();
  for (const Rect& r : areas) cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
  cairo_clip(cr);
  // Clearing first lets transparent parts of the page show as transparent instead of keeping what
  // an earlier drawing left there.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  view_.Paint(cr);
  cairo_surface_flush(surface_.get());
}

void HeadlessHost::Render() {
  view_.TakeDamage();  // all of it is drawn now
  int w = std::max(1, view_.Width()), h = std::max(1, view_.Height());
  if (!SurfaceFits()) {
    surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale_, h * scale_));
    cairo_surface_set_device_scale(surface_.get(), scale_, scale_);
  }
  PaintInto({Rect{0, 0, w, h}});
}

std::vector<Rect> HeadlessHost::Repaint() {
  if (!SurfaceFits()) {
    Render();
    return {Rect{0, 0, view_.Width(), view_.Height()}};
  }
  std::vector<Rect> damage = view_.TakeDamage();
  if (!damage.empty()) PaintInto(damage);
  return damage;
}

uint32_t HeadlessHost::Pixel(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface_.get()) ||
      y >= cairo_image_surface_get_height(surface_.get()))
    return 0;
  const unsigned char* row = cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
  uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
  // Undo the premultiplied alpha of cairo's image format.
  uint32_t a = p >> 24;
  if (a == 0 || a == 255) return p;
  auto un = [&](int shift) { return ((((p >> shift) & 0xFF) * 255 + a / 2) / a) << shift; };
  return (a << 24) | un(16) | un(8) | un(0);
}

bool HeadlessHost::WritePng(const std::string& path) const {
  return surface_ && cairo_surface_write_to_png(surface_.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void HeadlessHost::Send(const InputEvent& e) {
  view_.HandleInput(e);
  lastRepaint_ = Repaint();
}

void HeadlessHost::MouseMove(int x, int y) { Send(InputEvent::Mouse(InputType::MouseMove, x, y)); }
void HeadlessHost::MouseDown(int x, int y) { Send(InputEvent::Mouse(InputType::MouseDown, x, y)); }
void HeadlessHost::MouseUp(int x, int y) { Send(InputEvent::Mouse(InputType::MouseUp, x, y)); }
void HeadlessHost::Key(uint32_t key, uint32_t mods) { Send(InputEvent::KeyPress(key, mods)); }
void HeadlessHost::Wheel(int x, int y, int notches) { Send(InputEvent::Wheel(x, y, notches)); }
void HeadlessHost::Type(const std::string& text) { Send(InputEvent::Typed(text)); }

void HeadlessHost::Click(int x, int y) {
  MouseMove(x, y);
  MouseDown(x, y);
  MouseUp(x, y);
}

bool HeadlessHost::ClickControl(const std::string& name) {
  // Laying out first makes the rect current; the click lands on the integer middle, so left 10
  // with width 11 clicks at x 15.
  view_.Layout();
  Rect r = view_.GetRect(view_.GetPage().FindControl(name));
  if (r.IsEmpty()) return false;
  Click(r.left + r.Width() / 2, r.top + r.Height() / 2);
  return true;
}

}  // namespace uikit
