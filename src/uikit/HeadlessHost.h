// The host without a display: the page is drawn into an offscreen image, input comes
// from the caller (tests, the automatic run) through the same entry point the desktop
// window uses, and a snapshot can be written as PNG.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "uikit/CairoHandles.h"
#include "uikit/PageView.h"

namespace uikit {

class HeadlessHost {
 public:
  HeadlessHost(Page& page, const package::SkinPackage* package);
  ~HeadlessHost();
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  PageView& View() { return view_; }

  // Draws the page afresh into the image (its size follows the view's).
  void Render();
  // Draws again only what changed since the last drawing, as the desktop window does;
  // returns the areas drawn (the whole page when the size changed).
  std::vector<Rect> Repaint();
  // The areas the last input event redrew.
  const std::vector<Rect>& LastRepaint() const { return lastRepaint_; }
  // Device pixels per page pixel (a HiDPI screen has 2); Pixel then addresses device
  // pixels.
  void SetScale(int scale);
  // 0xAARRGGBB of a pixel of the last rendering; 0 outside it.
  uint32_t Pixel(int x, int y) const;
  bool WritePng(const std::string& path) const;

  // Input, as the desktop host forwards it. Each call redraws what changed afterwards,
  // so Pixel shows the page as the user would see it.
  void MouseMove(int x, int y);
  // Press and release at the point (after moving there).
  void Click(int x, int y);
  void MouseDown(int x, int y);
  void MouseUp(int x, int y);
  void Key(uint32_t key, uint32_t mods = 0);
  void Wheel(int x, int y, int notches);
  void Type(const std::string& text);
  // Clicks the middle of a control; false when it is not laid out.
  bool ClickControl(const std::string& name);

 private:
  void Send(const InputEvent& e);
  bool SurfaceFits() const;
  void PaintInto(const std::vector<Rect>& areas);

  PageView view_;
  int scale_ = 1;
  OwnedSurface surface_;
  std::vector<Rect> lastRepaint_;
};

}  // namespace uikit
