// Every text the windows show, in every language and every page state: it fits the
// control that shows it (one-line controls in width, wrapping ones in height) and every
// glyph of it has a font. The states are those the snapshot tool draws.
#include <gtest/gtest.h>

#include <strings.h>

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

namespace {

class PageTexts : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    folders_.reset(new testutil::ScopedUserFolders("pagetexts"));
    registry_.reset(new testutil::ScopedRegistry);
    ASSERT_TRUE(package::SkinPackage::Process().Open(testutil::OfflineSkinZipBytes()));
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
