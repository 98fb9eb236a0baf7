// Every text the windows show, in every language and every page state: it fits the
// control that shows it (one-line controls in width, wrapping ones in height) and every
// glyph of it has a font. The states are those the snapshot tool draws.
#include <gtest/gtest.h>

#include <strings.h>

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "Common/LanguageTable.h"
#include "Common/PageStates.h"
#include "LibraryLeaks.h"
#include "TestUtil.h"
#include "package/SkinPackage.h"
#include "uikit/Images.h"
#include "platform/Paths.h"
#include "uikit/CairoHandles.h"
#include "uikit/Control.h"
#include "uikit/HeadlessHost.h"
#include "uikit/PageView.h"

namespace {

class SkinStates : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.reset(new testutil::ScopedUserFolders("pagetexts"));
    registry_.reset(new testutil::ScopedRegistry);
    ASSERT_TRUE(package::SkinPackage::Process().Open(testutil::OfflineSkinZipBytes()));
  }

  std::unique_ptr<testutil::ScopedUserFolders> folders_;
  std::unique_ptr<testutil::ScopedRegistry> registry_;
};

class PageTexts : public SkinStates, public ::testing::WithParamInterface<int> {};

// The laid-out controls of a view that show a text; edit boxes show what the user typed
// and scroll it, so they are left out.
std::vector<uikit::Control*> TextControls(uikit::HeadlessHost& host) {
  std::vector<uikit::Control*> found;
  std::vector<uikit::Control*> stack{host.View().GetPage().Root()};
  while (!stack.empty()) {
    uikit::Control* c = stack.back();
    stack.pop_back();
    if (!c) continue;
    if (strcasecmp(c->GetClass().c_str(), "Edit") != 0) found.push_back(c);
    for (int i = 0; i < c->GetCount(); ++i) stack.push_back(c->GetItemAt(i));
  }
  return found;
}

// What shows of a control: its place cut by every ancestor's place (each draws its
// children inside itself) and by the views of the scrolling ones. `scrolled` tells
// whether one of them scrolls, which makes a cut at its top or bottom a matter of
// scrolling. Empty when nothing of it shows (below the window's edge, or scrolled away).
uikit::Rect VisiblePart(uikit::PageView& view, const uikit::Control* c, bool& scrolled) {
  auto cut = [](const uikit::Rect& a, const uikit::Rect& b) {
    const uikit::Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                        std::min(a.bottom, b.bottom)};
    return r.IsEmpty() ? uikit::Rect() : r;
  };
  uikit::Rect shown = cut(view.ShownRect(c), uikit::Rect{0, 0, view.Width(), view.Height()});
  scrolled = false;
  for (const uikit::Control* p = c->GetParent(); p; p = p->GetParent()) {
    shown = cut(shown, view.GetRect(p));
    uikit::PageView::ScrollBar bar;
    if (view.GetScrollBar(p, bar)) scrolled = true;
  }
  return shown;
}

// The gap a text keeps from a button beside it, so that the two do not read as one.
constexpr int kButtonGap = 6;

bool IsButton(const uikit::Control* c) { return strcasecmp(c->GetClass().c_str(), "Button") == 0; }

bool Related(const uikit::Control* a, const uikit::Control* b) {
  for (const uikit::Control* p = a; p; p = p->GetParent())
    if (p == b) return true;
  for (const uikit::Control* p = b; p; p = p->GetParent())
    if (p == a) return true;
  return false;
}

TEST_P(PageTexts, EveryTextFitsItsControlAndDrawsWhole) {
  std::map<std::string, int> measured;
  common::pagestates::VisitAll(GetParam(), [&](const std::string& state,
                                               uikit::HeadlessHost& host) {
    measured[state];
    for (uikit::Control* c : TextControls(host)) {
      uikit::PageView::TextFit fit;
      if (!host.View().MeasureText(c, fit)) continue;
      ++measured[state];
      const std::string where = state + " / " + c->GetName() + ": \"" + c->GetText() + "\"";
      EXPECT_EQ(fit.unknownGlyphs, 0) << where;
      EXPECT_LE(fit.width, fit.roomWidth) << where;
      if (fit.wraps) {
        EXPECT_LE(fit.height, fit.roomHeight) << where;
      }
      // What reaches the screen: the text inside what its ancestors leave visible.
      bool scrolled = false;
      const uikit::Rect visible = VisiblePart(host.View(), c, scrolled);
      if (visible.IsEmpty()) continue;
      EXPECT_GE(fit.drawn.left, visible.left) << where;
      EXPECT_LE(fit.drawn.right, visible.right) << where;
      if (!scrolled) {
        EXPECT_GE(fit.drawn.top, visible.top) << where;
        EXPECT_LE(fit.drawn.bottom, visible.bottom) << where;
      }
      // Nor does it run into a button beside it.
      for (uikit::Control* other : TextControls(host)) {
        if (!IsButton(other) || Related(c, other)) continue;
        bool buttonScrolled = false;
        const uikit::Rect b = VisiblePart(host.View(), other, buttonScrolled);
        if (b.IsEmpty() || fit.drawn.bottom <= b.top || fit.drawn.top >= b.bottom) continue;
        EXPECT_TRUE(fit.drawn.right + kButtonGap <= b.left || fit.drawn.left >= b.right + kButtonGap)
            << where << " runs into " << other->GetName() << " (text " << fit.drawn.left << "-" << fit.drawn.right
            << ", button " << b.left << "-" << b.right << ")";
      }
    }
  });
  // Every state was shown and showed texts, except the two box kinds that carry none.
  const std::vector<std::string> names = common::pagestates::Names();
  ASSERT_EQ(measured.size(), names.size());
  for (const std::string& state : names) {
    if (state == "box_01" || state == "box_18") {
      EXPECT_EQ(measured[state], 0) << state;
    } else {
      EXPECT_GT(measured[state], 0) << state;
    }
  }
}

// The pixels of an area as the view shows them, or of a picture drawn alone in its place,
// leaving out what is laid over it.
using Pixels = std::vector<uint32_t>;
struct Area {
  uikit::Rect rect;
  std::vector<uikit::Rect> over;
  bool Covered(int x, int y) const {
    for (const uikit::Rect& r : over)
      if (r.Contains(x, y)) return true;
    return false;
  }
};

Pixels Shown(uikit::HeadlessHost& host, const Area& area) {
  Pixels px;
  for (int y = area.rect.top; y < area.rect.bottom; ++y)
    for (int x = area.rect.left; x < area.rect.right; ++x)
      if (!area.Covered(x, y)) px.push_back(host.Pixel(x, y));
  return px;
}

Pixels Alone(const std::string& entry, const Area& area) {
  uikit::ImageStore store(&package::SkinPackage::Process());
  const uikit::OwnedSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.rect.right, area.rect.bottom));
  {
    const uikit::OwnedCairo cr(cairo_create(s.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);  // the window's white under everything
    cairo_paint(cr.get());
    uikit::DrawImage(cr.get(), store, entry, area.rect);
  }
  cairo_surface_flush(s.get());
  Pixels px;
  const unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = area.rect.top; y < area.rect.bottom; ++y)
    for (int x = area.rect.left; x < area.rect.right; ++x)
      if (!area.Covered(x, y)) px.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
  return px;
}

size_t Differing(const Pixels& a, const Pixels& b) {
  size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
  return n;
}

// The area of a control, without its border and the places of the controls inside it
// that draw something of their own.
Area AreaOf(uikit::HeadlessHost& host, const char* name) {
  Area area;
  const uikit::Control* c = host.View().GetPage().FindControl(name);
  if (!c) return area;
  const uikit::Rect r = host.View().GetRect(c);
  area.rect = r;
  const int b = std::max(0, std::atoi(c->GetAttribute("bordersize").c_str()));
  area.over = {{r.left, r.top, r.right, r.top + b}, {r.left, r.bottom - b, r.right, r.bottom},
               {r.left, r.top, r.left + b, r.bottom}, {r.right - b, r.top, r.right, r.bottom}};
  std::vector<const uikit::Control*> stack;
  for (int i = 0; i < c->GetCount(); ++i) stack.push_back(c->GetItemAt(i));
  while (!stack.empty()) {
    const uikit::Control* k = stack.back();
    stack.pop_back();
    // Layouts without a look of their own let the area show through.
    const bool drawn = !k->GetAttribute("bkimage").empty() || !k->GetAttribute("bkcolor").empty() ||
                       !k->GetText().empty() || !k->GetAttribute("normalimage").empty();
    if (drawn) area.over.push_back(host.View().GetRect(k));
    for (int i = 0; i < k->GetCount(); ++i) stack.push_back(k->GetItemAt(i));
  }
  return area;
}

// The snapshot tool's states are those the window reaches: the progress page shows the
// carousel's first frame with its captions, and the end and failure pages lie on the
// background of an attempt, not on the settings page's.
TEST_F(SkinStates, EachStateIsDrawnAsTheWindowReachesIt) {
  std::map<std::string, size_t> fromPlainFrame, fromSettingsBackground, fromAttemptBackground;
  common::pagestates::VisitAll(0, [&](const std::string& state, uikit::HeadlessHost& host) {
    if (state == "progress") {
      const Area area = AreaOf(host, "image_play");
      ASSERT_FALSE(area.rect.IsEmpty());
      fromPlainFrame[state] = Differing(Shown(host, area), Alone("skin/anima/1.png", area));
    } else if (state == "settings" || state == "end" || state == "failure") {
      const Area area = AreaOf(host, "backgroudlayout");
      ASSERT_FALSE(area.rect.IsEmpty());
      const Pixels shown = Shown(host, area);
      ASSERT_FALSE(shown.empty()) << state;
      fromSettingsBackground[state] = Differing(shown, Alone("skin/backgroud.png", area));
      fromAttemptBackground[state] = Differing(shown, Alone("skin/backgroud_complete.png", area));
    }
  });
  // The captions are drawn on the frame.
  EXPECT_GT(fromPlainFrame["progress"], 0u);
  // The settings page lies on its own background; the two backgrounds differ there.
  EXPECT_EQ(fromSettingsBackground["settings"], 0u);
  EXPECT_GT(fromAttemptBackground["settings"], 0u);
  for (const char* state : {"end", "failure"}) {
    EXPECT_EQ(fromAttemptBackground[state], 0u) << state;
    EXPECT_GT(fromSettingsBackground[state], 0u) << state;
  }
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, PageTexts, ::testing::Range(0, common::language::kCount),
                         [](const ::testing::TestParamInfo<int>& param) {
                           std::string file = common::language::FileName(param.param);
                           return file.substr(0, file.find('.'));
                         });

}  // namespace
