// paint_bench [SKIN.zip] [ROUNDS]: how long drawing the main window's page takes, against
// the 16 ms of one frame at 60 Hz. Draws the whole page (the settings page with its
// texts; then with the licence panel open and a long licence) into an offscreen image as
// the window does, and the redraw after a hover, which touches only the button.
// Prints the median, the 95th percentile and the slowest round in milliseconds.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "package/PackageWriter.h"
#include "package/SkinPackage.h"
#include "uikit/CairoHandles.h"
#include "uikit/MessageLoop.h"
#include "uikit/Page.h"
#include "uikit/PageView.h"

namespace {

struct Stats {
  double median, p95, max;
};

Stats Measure(int rounds, const std::function<void()>& round) {
  std::vector<double> ms;
  round();  // fonts and images are loaded once, on the first drawing
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    round();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return Stats{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PNG of the size with a gradient and some alpha, standing in for a missing image.
std::string StandInPng(int w, int h) {
  const uikit::OwnedSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w), std::max(1, h)));
  {
    const uikit::OwnedCairo cr(cairo_create(s.get()));
    const uikit::OwnedPattern g(cairo_pattern_create_linear(0, 0, w, h));
    cairo_pattern_add_color_stop_rgba(g.get(), 0, 0.5, 0.4, 1, 1);
    cairo_pattern_add_color_stop_rgba(g.get(), 1, 0.9, 0.9, 0.95, 0.8);
    cairo_set_source(cr.get(), g.get());
    cairo_paint(cr.get());
  }
  std::string png;
  cairo_surface_write_to_png_stream(s.get(), Append, &png);
  return png;
}

// The skin's entries, plus a stand-in for every image the page names that the skin
// does not carry (yet), at the size of its control (four states side by side for
// buttons): so the figure includes drawing images.
std::string WithStandInImages(const package::SkinPackage& skin, uikit::Page& page) {
  uikit::PageView view(page, &skin);
  view.Layout();
  package::PackageEntries entries;
  for (const std::string& name : skin.Names()) skin.Read(name, entries[name]);
  std::vector<uikit::Control*> stack{page.Root()};
  while (!stack.empty()) {
    uikit::Control* c = stack.back();
    stack.pop_back();
    for (int i = 0; i < c->GetCount(); ++i) stack.push_back(c->GetItemAt(i));
    for (const auto& a : c->Attributes()) {
      uikit::ImageRef ref;
      if (a.first.size() < 5 || a.first.compare(a.first.size() - 5, 5, "image") != 0) continue;
      if (!uikit::ParseImageRef(a.second, ref) || skin.Has(ref.file)) continue;
      uikit::Rect r = view.GetRect(c);
      int w = std::max(8, r.Width()), h = std::max(8, r.Height());
      entries[package::SkinPackage::NormalName(ref.file)] = StandInPng(a.first == "stateimage" ? 4 * w : w, h);
    }
  }
  std::string zip;
  package::BuildZip(entries, zip);
  return zip;
}

void Report(const char* what, const Stats& s) {
  std::printf("%-44s median %6.2f ms  p95 %6.2f ms  max %6.2f ms  %s\n", what, s.median, s.p95, s.max,
              s.p95 < 16.0 ? "(within 16 ms)" : "(OVER 16 ms)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string zipPath = argc > 1 ? argv[1] : "build/skin.zip";
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  std::ifstream in(zipPath, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  package::SkinPackage given, skin;
  uikit::Page page;
  if (!in || !given.Open(bytes.str()) || !page.Load(given, "InstallMainWnd.xml") ||
      !skin.Open(WithStandInImages(given, page))) {
    std::fprintf(stderr, "paint_bench: cannot read the main page from %s\n", zipPath.c_str());
    return 2;
  }
  // The English texts the window sets at its start.
  struct Text {
    const char* name;
    const char* text;
  } texts[] = {
      {"install_btn", "Install"},
      {"install_setting", "Install Setting"},
      {"license_link", "{f 1}{c #000000}I've read and agreed{/c}{/f} {f 1}{a}{u}{c #8372FF}Vexlor License "
                       "Agreement{/c}{/u}{/a}{/f}"},
      {"select_language_text", "Select Language : "},
      {"install_path_text", "Installation Path:"},
      {"browser_btn", "Browse"},
      {"install_file_path_edit", "C:\\Program Files\\Vexlor"},
  };
  for (const Text& t : texts)
    if (uikit::Control* c = page.FindControl(t.name)) c->SetText(t.text);

  uikit::PageView view(page, &skin);
  uikit::ManualClock clock;  // no tab slide in the middle of a round
  view.SetClock(&clock);
  const uikit::OwnedSurface owned(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, view.Width(), view.Height()));
  cairo_surface_t* surface = owned.get();
  auto paintAll = [&] {
    view.Paint(uikit::OwnedCairo(cairo_create(surface)).get());
    cairo_surface_flush(surface);
  };
  std::printf("page %d x %d, %d rounds\n", view.Width(), view.Height(), rounds);
  Report("whole page, settings panel", Measure(rounds, paintAll));

  // The licence panel open, with a licence of some 20 000 characters.
  std::string licence;
  for (int i = 0; i < 40; ++i)
    licence += "{f 6}" + std::to_string(i + 1) +
               ". The licensor grants you a personal, non-exclusive, non-transferable licence to install and use "
               "the software on computers that you own or control, subject to these terms and to the laws of "
               "your country, for as long as this agreement stays in force.{/f}\n";
  if (uikit::Control* c = page.FindControl("license_text")) c->SetText(licence);
  if (uikit::Control* c = page.FindControl("set_layout")) c->SelectItem(0);
  paintAll();
  clock.Advance(uikit::PageView::kSlideMs);
  Report("whole page, licence panel open", Measure(rounds, paintAll));

  // A hover: the damage is the button; only it is drawn again.
  uikit::Control* button = page.FindControl("install_btn");
  view.Layout();
  uikit::Rect b = view.GetRect(button);
  bool inside = false;
  Report("redraw after a hover (damage only)", Measure(rounds, [&] {
           inside = !inside;
           view.HandleInput(uikit::InputEvent::Mouse(uikit::InputType::MouseMove, inside ? b.left + 5 : 5,
                                                     inside ? b.top + 5 : 5));
           const uikit::OwnedCairo cr(cairo_create(surface));
           for (const uikit::Rect& r : view.TakeDamage())
             cairo_rectangle(cr.get(), r.left, r.top, r.Width(), r.Height());
           cairo_clip(cr.get());
           view.Paint(cr.get());
           cairo_surface_flush(surface);
         }));
  return 0;
}
