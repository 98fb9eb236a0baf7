// Draws the skin's images: every picture of the package is made here from shapes, so
// the repository holds their source and the build renders them.
//
//   vxskinart FOLDER     writes FOLDER/skin/*.png, FOLDER/skin/anima/*.png,
//                        FOLDER/skin/gif/*.png and FOLDER/scrollbar.bmp
//
// No text is drawn (glyphs are paths), so the result does not depend on the fonts of the
// build machine. Colours: the accent violet of the texts (#8372FF), a green for success,
// an orange-red for warnings, light greys for frames.
#include <cairo.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/Owned.h"
#include "uikit/CairoHandles.h"

namespace {

struct Rgb {
  double r, g, b;
};

Rgb Hex(uint32_t rgb) { return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0}; }

void Source(cairo_t* cr, uint32_t rgb, double alpha = 1.0) {
  Rgb c = Hex(rgb);
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

void AddStop(cairo_pattern_t* p, double at, uint32_t rgb, double alpha = 1.0) {
  Rgb c = Hex(rgb);
  cairo_pattern_add_color_stop_rgba(p, at, c.r, c.g, c.b, alpha);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min(r, std::min(w, h) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void FillVertical(cairo_t* cr, double y0, double y1, uint32_t top, uint32_t bottom) {
  const uikit::OwnedPattern p(cairo_pattern_create_linear(0, y0, 0, y1));
  AddStop(p.get(), 0, top);
  AddStop(p.get(), 1, bottom);
  cairo_set_source(cr, p.get());
  cairo_fill(cr);
}

void FillDiagonal(cairo_t* cr, double x0, double y0, double x1, double y1, uint32_t from, uint32_t to) {
  const uikit::OwnedPattern p(cairo_pattern_create_linear(x0, y0, x1, y1));
  AddStop(p.get(), 0, from);
  AddStop(p.get(), 1, to);
  cairo_set_source(cr, p.get());
  cairo_fill(cr);
}

void Circle(cairo_t* cr, double x, double y, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
}

bool MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string g_root;
bool g_ok = true;

// Draws one picture of the given size with `draw` and writes it as PNG.
void Png(const std::string& entry, int w, int h, const std::function<void(cairo_t*)>& draw) {
  const uikit::OwnedSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  draw(uikit::OwnedCairo(cairo_create(s.get())).get());
  std::string path = g_root + "/" + entry;
  MakeDirs(path.substr(0, path.rfind('/')));
  if (cairo_surface_write_to_png(s.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "vxskinart: cannot write %s\n", path.c_str());
    g_ok = false;
  }
}

// A button strip: the four states side by side, each `w` × `h`.
void Strip(const std::string& entry, int w, int h, const std::function<void(cairo_t*, int state)>& draw) {
  Png(entry, w * 4, h, [&](cairo_t* cr) {
    for (int state = 0; state < 4; ++state) {
      cairo_save(cr);
      cairo_rectangle(cr, state * w, 0, w, h);
      cairo_clip(cr);
      cairo_translate(cr, state * w, 0);
      draw(cr, state);
      cairo_restore(cr);
    }
  });
}

// ---- shared shapes -----------------------------------------------------------------

const uint32_t kViolet = 0x8372FF, kVioletLight = 0x9D8FFF, kVioletDark = 0x6A57F0, kVioletPale = 0xC9C2F7;
const uint32_t kGreen = 0x28BF74, kGreenLight = 0x3FD187, kGreenDark = 0x1FA561, kGreenPale = 0xA9E3C6;
const uint32_t kWarn = 0xFF612E, kAmber = 0xFFA53A, kRecord = 0xFF4D5A;

// The product mark: a screen with a recording dot, on a violet tile.
void Logo(cairo_t* cr, double size) {
  double s = size / 72.0;
  cairo_save(cr);
  cairo_scale(cr, s, s);
  RoundRect(cr, 2, 2, 68, 68, 18);
  FillDiagonal(cr, 2, 2, 70, 70, kVioletLight, kVioletDark);
  // The screen.
  cairo_set_line_width(cr, 4);
  Source(cr, 0xFFFFFF);
  RoundRect(cr, 15, 19, 42, 29, 5);
  cairo_stroke(cr);
  // Its stand.
  cairo_move_to(cr, 28, 56);
  cairo_line_to(cr, 44, 56);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  // The recording dot.
  Circle(cr, 36, 33.5, 7);
  Source(cr, kRecord);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  Source(cr, 0xFFFFFF);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// A filled button with rounded corners: normal, lighter when hot, darker when pushed,
// pale when disabled.
void FilledButton(cairo_t* cr, int w, int h, int state, const uint32_t colors[4]) {
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, std::min(6.0, h / 2.0));
  Source(cr, colors[state]);
  cairo_fill(cr);
}

// An outlined button: white with a violet frame; tinted when hot or pushed, grey when
// disabled.
void OutlineButton(cairo_t* cr, int w, int h, int state) {
  const uint32_t fill[4] = {0xFFFFFF, 0xF4F2FF, 0xE7E3FF, 0xF5F5F5};
  const uint32_t frame[4] = {kViolet, kViolet, kVioletDark, 0xD5D5D5};
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 4);
  Source(cr, fill[state]);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  Source(cr, frame[state]);
  cairo_stroke(cr);
}

// The small title-bar buttons: a light disc when hot or pushed, the symbol over it.
void TitleButton(cairo_t* cr, int state, bool close) {
  const uint32_t symbol[4] = {0x8C8C99, close ? 0xFFFFFFu : 0x5A4BD8u, 0xFFFFFF, 0xD0D0D6};
  if (state == 1 || state == 2) {
    Circle(cr, 10, 10, 9.5);
    if (close)
      Source(cr, state == 1 ? kWarn : 0xE04E1F);
    else
      Source(cr, state == 1 ? 0xECE9FF : kViolet);
    cairo_fill(cr);
  }
  Source(cr, symbol[state]);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  if (close) {
    cairo_move_to(cr, 6.5, 6.5);
    cairo_line_to(cr, 13.5, 13.5);
    cairo_move_to(cr, 13.5, 6.5);
    cairo_line_to(cr, 6.5, 13.5);
  } else {
    cairo_move_to(cr, 6, 10.5);
    cairo_line_to(cr, 14, 10.5);
  }
  cairo_stroke(cr);
}

// An exclamation mark drawn as a rounded bar and a dot, centred on (cx, cy).
void Exclamation(cairo_t* cr, double cx, double cy, double height, uint32_t rgb) {
  Source(cr, rgb);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, height * 0.16);
  cairo_move_to(cr, cx, cy - height * 0.42);
  cairo_line_to(cr, cx, cy + height * 0.12);
  cairo_stroke(cr);
  Circle(cr, cx, cy + height * 0.40, height * 0.10);
  cairo_fill(cr);
}

// A question mark: an open hook, a short stem and a dot.
void Question(cairo_t* cr, double cx, double cy, double height, uint32_t rgb) {
  Source(cr, rgb);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, height * 0.15);
  double r = height * 0.22;
  double hy = cy - height * 0.22;
  cairo_arc(cr, cx, hy, r, M_PI * 1.05, M_PI * 2.35);
  cairo_line_to(cr, cx, cy + height * 0.10);
  cairo_stroke(cr);
  Circle(cr, cx, cy + height * 0.38, height * 0.09);
  cairo_fill(cr);
}

// Soft round shapes of the page backgrounds, kept away from the left edge and the
// middle where the texts are.
void Blobs(cairo_t* cr, int w, int h, uint32_t first, uint32_t second) {
  Circle(cr, w - 30, -40, 170);
  Source(cr, first, 0.07);
  cairo_fill(cr);
  Circle(cr, w + 20, 60, 110);
  Source(cr, second, 0.06);
  cairo_fill(cr);
  Circle(cr, 40, h + 70, 120);
  Source(cr, second, 0.05);
  cairo_fill(cr);
}

// ---- the carousel frames ------------------------------------------------------------

void FrameBackground(cairo_t* cr, uint32_t top, uint32_t bottom) {
  cairo_rectangle(cr, 0, 0, 650, 300);
  FillVertical(cr, 0, 300, top, bottom);
}

// Frame 1: a monitor recording its screen, a sound wave beside it.
void FrameRecording(cairo_t* cr) {
  FrameBackground(cr, 0xF7F5FF, 0xE9E5FF);
  // Monitor.
  RoundRect(cr, 215, 150, 220, 120, 10);
  Source(cr, 0x3B3472);
  cairo_fill(cr);
  RoundRect(cr, 223, 158, 204, 100, 5);
  FillDiagonal(cr, 223, 158, 427, 258, 0xB9AEFF, 0x7C6BF5);
  cairo_rectangle(cr, 312, 270, 26, 10);
  Source(cr, 0x3B3472);
  cairo_fill(cr);
  // Windows on the screen.
  Source(cr, 0xFFFFFF, 0.85);
  RoundRect(cr, 236, 170, 90, 56, 4);
  cairo_fill(cr);
  Source(cr, 0xFFFFFF, 0.55);
  RoundRect(cr, 336, 170, 78, 26, 4);
  cairo_fill(cr);
  RoundRect(cr, 336, 202, 78, 24, 4);
  cairo_fill(cr);
  // Recording badge.
  RoundRect(cr, 236, 234, 62, 16, 8);
  Source(cr, 0xFFFFFF);
  cairo_fill(cr);
  Circle(cr, 246, 242, 4);
  Source(cr, kRecord);
  cairo_fill(cr);
  // The selection frame that is being recorded.
  cairo_set_line_width(cr, 2);
  double dash[] = {6, 4};
  cairo_set_dash(cr, dash, 2, 0);
  Source(cr, kRecord);
  cairo_rectangle(cr, 231, 165, 100, 66);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  // Sound bars on both sides.
  const double bars[] = {18, 34, 52, 30, 44, 22, 12};
  for (int i = 0; i < 7; ++i) {
    double hgt = bars[i];
    RoundRect(cr, 120 + i * 12, 215 - hgt / 2, 6, hgt, 3);
    Source(cr, kViolet, 0.55);
    cairo_fill(cr);
    RoundRect(cr, 458 + i * 12, 215 - bars[6 - i] / 2, 6, bars[6 - i], 3);
    cairo_fill(cr);
  }
}

// Frame 2: a camera feeding several video calls and a live stream.
void FrameVirtualCamera(cairo_t* cr) {
  FrameBackground(cr, 0xF3FBF7, 0xDDF3E8);
  // Camera in the middle.
  RoundRect(cr, 290, 170, 70, 56, 12);
  Source(cr, 0x2F3B4A);
  cairo_fill(cr);
  Circle(cr, 325, 198, 20);
  Source(cr, 0xFFFFFF);
  cairo_fill(cr);
  Circle(cr, 325, 198, 12);
  Source(cr, kGreen);
  cairo_fill(cr);
  Circle(cr, 321, 194, 4);
  Source(cr, 0xFFFFFF, 0.8);
  cairo_fill(cr);
  RoundRect(cr, 310, 226, 30, 8, 3);
  Source(cr, 0x2F3B4A);
  cairo_fill(cr);
  // Tiles of the conference and streaming platforms around it, linked to the camera.
  struct Tile {
    double x, y;
    uint32_t color;
  } tiles[] = {{120, 150, 0x5B8DEF}, {120, 222, kViolet}, {450, 150, 0xF29B38}, {450, 222, 0xE85A7A}};
  for (const Tile& t : tiles) {
    cairo_set_line_width(cr, 2);
    Source(cr, kGreen, 0.5);
    double dash[] = {4, 4};
    cairo_set_dash(cr, dash, 2, 0);
    double fromX = t.x < 300 ? 290 : 360;
    double toX = t.x < 300 ? t.x + 80 : t.x;
    cairo_move_to(cr, fromX, 198);
    cairo_line_to(cr, toX, t.y + 25);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    RoundRect(cr, t.x, t.y, 80, 50, 6);
    Source(cr, 0xFFFFFF);
    cairo_fill(cr);
    RoundRect(cr, t.x + 5, t.y + 5, 70, 40, 4);
    Source(cr, t.color, 0.85);
    cairo_fill(cr);
    // A person in the tile.
    Circle(cr, t.x + 40, t.y + 20, 7);
    Source(cr, 0xFFFFFF, 0.9);
    cairo_fill(cr);
    cairo_arc(cr, t.x + 40, t.y + 44, 13, M_PI, 2 * M_PI);
    cairo_fill(cr);
  }
  // "Live" marker on the streaming tile.
  RoundRect(cr, 455, 227, 22, 10, 3);
  Source(cr, kRecord);
  cairo_fill(cr);
}

// Frame 3: recording templates, three layout cards fanned out.
void FrameTemplates(cairo_t* cr) {
  FrameBackground(cr, 0xFFF8F2, 0xFFE9DA);
  struct Card {
    double x, y, angle;
    uint32_t color;
    int layout;
  } cards[] = {{200, 168, -0.12, 0x5B8DEF, 0}, {450, 168, 0.12, 0xF29B38, 2}, {325, 160, 0.0, kViolet, 1}};
  for (const Card& c : cards) {
    cairo_save(cr);
    cairo_translate(cr, c.x, c.y + 50);
    cairo_rotate(cr, c.angle);
    RoundRect(cr, -75, -48, 150, 100, 8);
    Source(cr, 0x000000, 0.08);
    cairo_fill(cr);
    RoundRect(cr, -78, -52, 150, 100, 8);
    Source(cr, 0xFFFFFF);
    cairo_fill(cr);
    RoundRect(cr, -70, -44, 134, 84, 5);
    Source(cr, c.color, 0.18);
    cairo_fill(cr);
    Source(cr, c.color, 0.9);
    if (c.layout == 0) {  // screen with a camera bubble in the corner
      RoundRect(cr, -64, -38, 122, 72, 4);
      cairo_fill(cr);
      Circle(cr, 42, 20, 13);
      Source(cr, 0xFFFFFF);
      cairo_fill(cr);
    } else if (c.layout == 1) {  // side by side
      RoundRect(cr, -64, -38, 74, 72, 4);
      cairo_fill(cr);
      RoundRect(cr, 14, -38, 44, 34, 4);
      cairo_fill(cr);
      RoundRect(cr, 14, 0, 44, 34, 4);
      Source(cr, c.color, 0.5);
      cairo_fill(cr);
    } else {  // a title bar and a lower third
      RoundRect(cr, -64, -38, 122, 14, 3);
      cairo_fill(cr);
      RoundRect(cr, -64, 16, 80, 18, 3);
      Source(cr, c.color, 0.6);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  }
  // Sparkles.
  for (auto p : {std::pair<double, double>{120, 170}, {540, 150}, {560, 250}, {100, 250}}) {
    Source(cr, kAmber, 0.8);
    cairo_move_to(cr, p.first, p.second - 7);
    cairo_line_to(cr, p.first + 2, p.second - 2);
    cairo_line_to(cr, p.first + 7, p.second);
    cairo_line_to(cr, p.first + 2, p.second + 2);
    cairo_line_to(cr, p.first, p.second + 7);
    cairo_line_to(cr, p.first - 2, p.second + 2);
    cairo_line_to(cr, p.first - 7, p.second);
    cairo_line_to(cr, p.first - 2, p.second - 2);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
}

// ---- the scroll bar bitmap ----------------------------------------------------------
//
// A 24-bit BMP whose magenta (#FF00FF) pixels are transparent. Cells of 16 × 16, 18
// apart: columns normal, hot, pushed, disabled; rows: up arrow, down arrow, vertical
// thumb, vertical grip, vertical track, left arrow, right arrow, horizontal thumb,
// horizontal grip, horizontal track (scrollbar.xml names these cells).

const int kCell = 16, kPitch = 18, kBmpW = 4 * kPitch - 2, kBmpH = 10 * kPitch - 2;

void Chevron(cairo_t* cr, double angle, uint32_t rgb) {
  cairo_save(cr);
  cairo_translate(cr, 8, 8);
  cairo_rotate(cr, angle);
  cairo_move_to(cr, -4, 2);
  cairo_line_to(cr, 0, -2);
  cairo_line_to(cr, 4, 2);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  Source(cr, rgb);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void ScrollCell(cairo_t* cr, int row, int state) {
  const uint32_t arrow[4] = {0x9A97AD, kViolet, kVioletDark, 0xD6D6DC};
  const uint32_t thumb[4] = {0xC9C6DA, 0xA89CFF, kViolet, 0xE4E4EA};
  const bool vertical = row < 5;
  switch (row) {
    case 0: Chevron(cr, 0, arrow[state]); break;
    case 1: Chevron(cr, M_PI, arrow[state]); break;
    case 5: Chevron(cr, -M_PI / 2, arrow[state]); break;
    case 6: Chevron(cr, M_PI / 2, arrow[state]); break;
    case 2:
    case 7:
      // The thumb: a pill, its ends stretch-safe (corner 4).
      if (vertical)
        RoundRect(cr, 4, 0, 8, 16, 4);
      else
        RoundRect(cr, 0, 4, 16, 8, 4);
      Source(cr, thumb[state]);
      cairo_fill(cr);
      break;
    case 3:
    case 8:
      // Grip lines in the middle of the thumb.
      Source(cr, 0xFFFFFF, state == 3 ? 0.0 : 0.9);
      for (int i = -1; i <= 1; ++i) {
        if (vertical)
          cairo_rectangle(cr, 6, 7.5 + i * 2.5, 4, 1);
        else
          cairo_rectangle(cr, 7.5 + i * 2.5, 6, 1, 4);
      }
      cairo_fill(cr);
      break;
    case 4:
    case 9:
      // The track: a thin line along the middle.
      if (vertical)
        cairo_rectangle(cr, 7, 0, 2, 16);
      else
        cairo_rectangle(cr, 0, 7, 16, 2);
      Source(cr, state == 3 ? 0xF2F2F5 : 0xECEAF5);
      cairo_fill(cr);
      break;
  }
}

void Put16(std::string& b, uint16_t v) { b += char(v & 0xFF), b += char(v >> 8); }
void Put32(std::string& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }

void ScrollBarBmp() {
  const uikit::OwnedSurface owned(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kBmpW, kBmpH));
  cairo_surface_t* s = owned.get();
  uikit::OwnedCairo drawing(cairo_create(s));
  cairo_t* cr = drawing.get();
  for (int row = 0; row < 10; ++row)
    for (int state = 0; state < 4; ++state) {
      cairo_save(cr);
      cairo_translate(cr, state * kPitch, row * kPitch);
      cairo_rectangle(cr, 0, 0, kCell, kCell);
      cairo_clip(cr);
      ScrollCell(cr, row, state);
      cairo_restore(cr);
    }
  drawing.reset();
  cairo_surface_flush(s);
  // Pixels at least half covered take their colour over white; the rest are magenta.
  const int rowBytes = (kBmpW * 3 + 3) & ~3;
  std::string pixels;
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = kBmpH - 1; y >= 0; --y) {  // bottom-up
    const uint32_t* line = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < kBmpW; ++x) {
      uint32_t p = line[x];
      unsigned a = p >> 24;
      unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;  // premultiplied
      if (a < 128) {
        r = 0xFF, g = 0x00, b = 0xFF;
      } else {
        r += 255 - a, g += 255 - a, b += 255 - a;
      }
      pixels += char(b), pixels += char(g), pixels += char(r);
    }
    pixels.append(static_cast<size_t>(rowBytes - kBmpW * 3), '\0');
  }
  std::string bmp = "BM";
  Put32(bmp, static_cast<uint32_t>(14 + 40 + pixels.size()));
  Put32(bmp, 0);
  Put32(bmp, 14 + 40);
  Put32(bmp, 40);
  Put32(bmp, kBmpW);
  Put32(bmp, kBmpH);
  Put16(bmp, 1);
  Put16(bmp, 24);
  Put32(bmp, 0);  // no compression
  Put32(bmp, static_cast<uint32_t>(pixels.size()));
  Put32(bmp, 2835);  // 72 dpi
  Put32(bmp, 2835);
  Put32(bmp, 0);
  Put32(bmp, 0);
  bmp += pixels;
  std::string path = g_root + "/scrollbar.bmp";
  platform::OwnedFile f(std::fopen(path.c_str(), "wb"));
  if (!f || std::fwrite(bmp.data(), 1, bmp.size(), f.get()) != bmp.size()) g_ok = false;
  if (!platform::Close(f)) g_ok = false;
  if (!g_ok) std::fprintf(stderr, "vxskinart: cannot write %s\n", path.c_str());
}

void DrawAll() {
  // Top area of the settings page, before the install and on the end pages.
  Png("skin/backgroud.png", 650, 360, [](cairo_t* cr) {
    Source(cr, 0xFFFFFF);
    cairo_paint(cr);
    Blobs(cr, 650, 360, kViolet, kVioletLight);
  });
  Png("skin/backgroud_complete.png", 650, 360, [](cairo_t* cr) {
    Source(cr, 0xFFFFFF);
    cairo_paint(cr);
    Blobs(cr, 650, 360, kGreen, kViolet);
  });
  Png("skin/logo.png", 72, 72, [](cairo_t* cr) { Logo(cr, 72); });
  Png("skin/logo_running.png", 72, 72, [](cairo_t* cr) { Logo(cr, 72); });

  // The starting window: a white card with a soft shadow on a transparent window.
  Png("skin/waiting.png", 320, 320, [](cairo_t* cr) {
    for (int i = 6; i >= 1; --i) {
      RoundRect(cr, 10 - i, 12 - i, 300 + 2 * i, 300 + 2 * i, 16 + i);
      Source(cr, 0x2A2060, 0.018 * (7 - i));
      cairo_fill(cr);
    }
    RoundRect(cr, 10, 10, 300, 300, 16);
    Source(cr, 0xFFFFFF);
    cairo_fill(cr);
  });
  // Its animation: a ring with a turning arc, 21 frames for one turn.
  for (int i = 0; i < 21; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "skin/gif/bg%02d.png", i);
    Png(name, 160, 160, [i](cairo_t* cr) {
      cairo_set_line_width(cr, 6);
      Circle(cr, 80, 80, 66);
      Source(cr, 0xECE9FF);
      cairo_stroke(cr);
      double start = -M_PI / 2 + i * 2 * M_PI / 21;
      cairo_new_sub_path(cr);
      cairo_arc(cr, 80, 80, 66, start, start + M_PI * 0.6);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      Source(cr, kViolet);
      cairo_stroke(cr);
      // A small dot leading the arc.
      double end = start + M_PI * 0.6;
      Circle(cr, 80 + 66 * std::cos(end), 80 + 66 * std::sin(end), 5);
      Source(cr, kGreen);
      cairo_fill(cr);
    });
  }

  // Panel and message-box backgrounds. The panel's is transparent below a divider, so
  // the licence panel keeps its grey and the settings their white.
  Png("skin/bg_setting.png", 650, 200, [](cairo_t* cr) {
    cairo_rectangle(cr, 0, 0, 650, 18);
    const uikit::OwnedPattern p(cairo_pattern_create_linear(0, 0, 0, 18));
    AddStop(p.get(), 0, kViolet, 0.06);
    AddStop(p.get(), 1, kViolet, 0.0);
    cairo_set_source(cr, p.get());
    cairo_fill(cr);
    cairo_rectangle(cr, 0, 0, 650, 1);
    Source(cr, 0xE6E3F2);
    cairo_fill(cr);
  });
  Png("skin/bg_message.png", 500, 190, [](cairo_t* cr) {
    Source(cr, 0xFFFFFF);
    cairo_paint(cr);
    cairo_rectangle(cr, 0, 0, 500, 4);
    FillDiagonal(cr, 0, 0, 500, 0, kVioletLight, kVioletDark);
    cairo_rectangle(cr, 0.5, 0.5, 499, 189);
    cairo_set_line_width(cr, 1);
    Source(cr, 0xDEDAF0);
    cairo_stroke(cr);
    Circle(cr, 500, 190, 90);
    Source(cr, kViolet, 0.05);
    cairo_fill(cr);
  });

  // Icons.
  Png("skin/message_help.png", 40, 40, [](cairo_t* cr) {
    Circle(cr, 20, 20, 19);
    FillDiagonal(cr, 0, 0, 40, 40, kVioletLight, kVioletDark);
    Question(cr, 20, 20, 24, 0xFFFFFF);
  });
  Png("skin/message_exclamation.png", 40, 40, [](cairo_t* cr) {
    Circle(cr, 20, 20, 19);
    FillDiagonal(cr, 0, 0, 40, 40, 0xFFB65C, 0xFF8A1F);
    Exclamation(cr, 20, 20, 24, 0xFFFFFF);
  });
  Png("skin/warning.png", 24, 24, [](cairo_t* cr) {
    cairo_move_to(cr, 12, 2.5);
    cairo_line_to(cr, 22.5, 21);
    cairo_line_to(cr, 1.5, 21);
    cairo_close_path(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 2);
    Source(cr, kWarn);
    cairo_fill_preserve(cr);
    cairo_stroke(cr);
    Exclamation(cr, 12, 14, 11, 0xFFFFFF);
  });

  // Buttons: strips of normal, hot, pushed, disabled.
  const uint32_t violet[4] = {kViolet, kVioletLight, kVioletDark, kVioletPale};
  const uint32_t green[4] = {kGreen, kGreenLight, kGreenDark, kGreenPale};
  Strip("skin/btn_install.png", 200, 40, [&](cairo_t* cr, int s) { FilledButton(cr, 200, 40, s, violet); });
  Strip("skin/btn_start_now.png", 200, 40, [&](cairo_t* cr, int s) { FilledButton(cr, 200, 40, s, green); });
  Strip("skin/btn_yes.png", 110, 32, [&](cairo_t* cr, int s) { FilledButton(cr, 110, 32, s, violet); });
  Strip("skin/btn_no.png", 110, 32, [](cairo_t* cr, int s) { OutlineButton(cr, 110, 32, s); });
  Strip("skin/btn_browse.png", 110, 28, [](cairo_t* cr, int s) { OutlineButton(cr, 110, 28, s); });
  Strip("skin/btn_min.png", 110, 28, [](cairo_t* cr, int s) { OutlineButton(cr, 110, 28, s); });
  Strip("skin/button_close.png", 20, 20, [](cairo_t* cr, int s) { TitleButton(cr, s, true); });
  Strip("skin/button_min.png", 20, 20, [](cairo_t* cr, int s) { TitleButton(cr, s, false); });

  // Check box, unticked and ticked.
  Png("skin/checkbox_h.png", 20, 20, [](cairo_t* cr) {
    RoundRect(cr, 2.5, 2.5, 15, 15, 3);
    Source(cr, 0xFFFFFF);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, 1);
    Source(cr, 0xB7B1DE);
    cairo_stroke(cr);
  });
  Png("skin/checkbox_p.png", 20, 20, [](cairo_t* cr) {
    RoundRect(cr, 2, 2, 16, 16, 3.5);
    Source(cr, kViolet);
    cairo_fill(cr);
    cairo_move_to(cr, 6, 10.2);
    cairo_line_to(cr, 8.8, 13);
    cairo_line_to(cr, 14.2, 7.2);
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    Source(cr, 0xFFFFFF);
    cairo_stroke(cr);
  });

  // Combo box frame, normal and hot (the kit draws the arrow).
  for (int hot = 0; hot < 2; ++hot) {
    Png(hot ? "skin/combo_over.png" : "skin/Combo_nor.png", 300, 28, [hot](cairo_t* cr) {
      RoundRect(cr, 0.5, 0.5, 299, 27, 4);
      Source(cr, 0xFFFFFF);
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, 1);
      Source(cr, hot ? kViolet : 0xD6D3E6);
      cairo_stroke(cr);
    });
  }

  // Carousel dots.
  Png("skin/OptionNormal.png", 6, 6, [](cairo_t* cr) {
    Circle(cr, 3, 3, 3);
    Source(cr, 0xCFCBE8);
    cairo_fill(cr);
  });
  Png("skin/OptionSelected.png", 6, 6, [](cairo_t* cr) {
    Circle(cr, 3, 3, 3);
    Source(cr, kViolet);
    cairo_fill(cr);
  });

  // Progress bar: the track and the fill, as wide as the bar.
  Png("skin/bkprogress.png", 590, 6, [](cairo_t* cr) {
    RoundRect(cr, 0, 0, 590, 6, 3);
    Source(cr, 0xECEAF7);
    cairo_fill(cr);
  });
  Png("skin/progress.png", 590, 6, [](cairo_t* cr) {
    RoundRect(cr, 0, 0, 590, 6, 3);
    FillDiagonal(cr, 0, 0, 590, 0, kVioletLight, kViolet);
  });

  // The carousel frames.
  Png("skin/anima/1.png", 650, 300, FrameRecording);
  Png("skin/anima/2.png", 650, 300, FrameVirtualCamera);
  Png("skin/anima/3.png", 650, 300, FrameTemplates);

  ScrollBarBmp();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vxskinart FOLDER\n");
    return 2;
  }
  g_root = argv[1];
  if (!MakeDirs(g_root)) {
    std::fprintf(stderr, "vxskinart: cannot make %s\n", g_root.c_str());
    return 1;
  }
  DrawAll();
  cairo_debug_reset_static_data();
  return g_ok ? 0 : 1;
}
