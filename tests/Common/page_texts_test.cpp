// Every text the windows show, in every language and every page state: it fits the
// control that shows it (one-line controls in width, wrapping ones in height) and every
// glyph of it has a font. The states are those the snapshot tool draws.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "Common/LanguageTable.h"
#include "Common/PageStates.h"
#include "LibraryLeaks.h"
#include "TestUtil.h"
#include "package/SkinPackage.h"
#include "platform/Paths.h"
#include "uikit/Control.h"
#include "uikit/HeadlessHost.h"
#include "uikit/PageView.h"

namespace {

class PageTexts : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    folders_.reset(new testutil::ScopedUserFolders("pagetexts"));
    registry_.reset(new testutil::ScopedRegistry);
    ASSERT_TRUE(uikit::SkinPackage::Process().Open(testutil::OfflineSkinZipBytes()));
  }

  std::unique_ptr<testutil::ScopedUserFolders> folders_;
  std::unique_ptr<testutil::ScopedRegistry> registry_;
};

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
  pagestates::VisitAll(GetParam(), [&](const std::string& state, uikit::HeadlessHost& host) {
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
  const std::vector<std::string> names = pagestates::Names();
  ASSERT_EQ(measured.size(), names.size());
  for (const std::string& state : names) {
    if (state == "box_01" || state == "box_14") {
      EXPECT_EQ(measured[state], 0) << state;
    } else {
      EXPECT_GT(measured[state], 0) << state;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, PageTexts, ::testing::Range(0, language::kCount),
                         [](const ::testing::TestParamInfo<int>& param) {
                           std::string file = language::FileName(param.param);
                           return file.substr(0, file.find('.'));
                         });

}  // namespace
