// The UI kit's page markup: reading pages and includes from the skin package, the
// control tree, lookup by name, attributes and texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "TestUtil.h"
#include "uikit/Control.h"
#include "uikit/Markup.h"
#include "package/PackageWriter.h"
#include "uikit/Page.h"
#include "package/SkinPackage.h"

namespace {

// Fixture that opens the test skin archive and loads its main page before each test. A failed
// ASSERT in SetUp skips the test body.
class SkinPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(skin_.Open(testutil::SkinZipBytes()));
    ASSERT_TRUE(page_.Load(skin_, "InstallMainWnd.xml"));
  }
  package::SkinPackage skin_;
  uikit::Page page_;
};

// Font indices start at zero, so with 24 fonts the valid range is 0 to 23 and GetFont(24) returns
// null.
TEST_F(SkinPage, MainPageDeclaresItsWindowAndFonts) {
  EXPECT_EQ(page_.Width(), 650);
  EXPECT_EQ(page_.Height(), 560);
  EXPECT_EQ(page_.GetWindowAttribute("caption"), "0,0,0,310");
  EXPECT_EQ(page_.FontCount(), 24u);
  const uikit::FontInfo* f17 = page_.GetFont(17);
  ASSERT_NE(f17, nullptr);
  EXPECT_EQ(f17->face, "Microsoft YaHei");
  EXPECT_EQ(f17->size, 20);
  ASSERT_NE(page_.GetFont(16), nullptr);
  EXPECT_TRUE(page_.GetFont(16)->underline);
  EXPECT_TRUE(page_.GetFont(2)->bold);
  EXPECT_EQ(page_.GetFont(24), nullptr);
}

// The tab layout shows item 0 while item 2 is invisible. The page-wide lookup still reaches labels
// under the hidden tab, so visibility does not limit FindControl.
TEST_F(SkinPage, ConfigurationIsHiddenLabelsInTheThirdTab) {
  uikit::Control* tabs = page_.FindControl("main_tablayout");
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->GetClass(), "TabLayout");
  ASSERT_EQ(tabs->GetCount(), 3);
  EXPECT_EQ(tabs->GetCurSel(), 0);
  uikit::Control* hidden = tabs->GetItemAt(2);
  EXPECT_FALSE(hidden->IsVisible());

  uikit::Control* id = page_.FindControl("Downloader_id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->GetClass(), "Label");
  EXPECT_EQ(id->GetText(), "168");
  // The label lies below the never-shown tab.
  const uikit::Control* up = id;
  while (up && up != hidden) up = up->GetParent();
  // The walk ends either on the hidden tab or on null after passing the root. Only the first case
  // passes.
  EXPECT_EQ(up, hidden);
  // FindControl also works from a control, searching below that control.
  EXPECT_EQ(hidden->FindControl("license_czech")->GetClass(), "Text");
  EXPECT_EQ(page_.FindControl("Software_name")->GetText(), "Vexlor Screen Recorder");
}

// Names the installer code looks up, kept exactly as spelled in the markup.
TEST_F(SkinPage, NamedControlsTheCodeReliesOn) {
  for (const char* name :
       {"backgroudlayout", "anima_text_1", "anima_text_5", "minbtn", "closebtn", "text_product_name",
        "text_fail_retry", "page_layout", "install_btn", "license_checkbox", "license_link",
        "install_setting", "text_startshortcut", "start_app", "img_warning", "text_fail_advice",
        "set_layout", "license_text_layout", "license_text", "select_language_text",
        "language_combox", "install_path_text", "install_file_path_edit", "browser_btn",
        "space_need", "space_free", "agree_improvement_checkbox", "agree_improvement",
        "image_play", "image_play_option1", "image_play_option3", "install_progress",
        "install_label", "install_minbtn", "license_english", "Extra_download_url"}) {
    // Streaming the name into the failure message tells which entry is missing.
    EXPECT_NE(page_.FindControl(name), nullptr) << name;
  }
  // set_layout starts on its second item. Attribute values come back as their raw strings, here
  // "200".
  EXPECT_EQ(page_.FindControl("set_layout")->GetCurSel(), 1);
  EXPECT_EQ(page_.FindControl("page_layout")->GetCount(), 2);
  EXPECT_EQ(page_.FindControl("install_btn")->GetAttribute("width"), "200");
}

// Process() gives one shared package, and Load with only an entry name reads from it.
// "installmainwnd.XML" finds InstallMainWnd.xml, so entry names match without regard to case.
TEST(Page, ReadsFromTheProcessWidePackage) {
  ASSERT_TRUE(package::SkinPackage::Process().Open(testutil::SkinZipBytes()));
  uikit::Page page;
  ASSERT_TRUE(page.Load("installmainwnd.XML"));
  EXPECT_EQ(page.Width(), 650);
  ASSERT_NE(page.FindControl("MainPid"), nullptr);
  EXPECT_EQ(page.FindControl("MainPid")->GetText(), "3280");
}

package::SkinPackage& PackageOf(const package::PackageEntries& entries, package::SkinPackage& pkg) {
  std::string zip;
  EXPECT_TRUE(package::BuildZip(entries, zip));
  EXPECT_TRUE(pkg.Open(zip));
  return pkg;
}

// Include sources are matched without regard to case and with a backslash as separator, so
// "Sub\\Part.XML" finds "sub/part.xml". The included window's layout takes the Include's place,
// and the missing include adds nothing, so row ends with two children: part, then after.
TEST(Page, IncludesReadOtherEntriesAndSkipWhatIsMissing) {
  package::SkinPackage pkg;
  PackageOf({{"main.xml",
              "<Window size=\"10,20\"><HorizontalLayout name=\"row\">"
              "<Include source=\"Sub\\Part.XML\" /><Include source=\"missing.xml\" />"
              "<Label name=\"after\" /></HorizontalLayout></Window>"},
             {"sub/part.xml",
              "<Window><Font name=\"Arial\" size=\"9\" /><VerticalLayout name=\"part\">"
              "<Label name=\"inner\" text=\"x\" /></VerticalLayout></Window>"}},
            pkg);
  uikit::Page page;
  ASSERT_TRUE(page.Load(pkg, "main.xml"));
  uikit::Control* row = page.FindControl("row");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->GetCount(), 2);
  EXPECT_EQ(row->GetItemAt(0)->GetName(), "part");
  EXPECT_EQ(row->GetItemAt(1)->GetName(), "after");
  EXPECT_EQ(page.FindControl("inner")->GetText(), "x");
  // A font of an included window joins the page's table at the next index.
  ASSERT_NE(page.GetFont(0), nullptr);
  // The outer window declares no fonts, so the included Arial font takes index 0.
  EXPECT_EQ(page.GetFont(0)->face, "Arial");
}

// The page includes itself twice. Loading still succeeds, and the expansion is cut off by the
// include limit.
TEST(Page, SelfIncludingPagesStayBounded) {
  package::SkinPackage pkg;
  PackageOf({{"loop.xml",
              "<VerticalLayout name=\"l\"><Include source=\"loop.xml\" />"
              "<Include source=\"loop.xml\" /></VerticalLayout>"}},
            pkg);
  uikit::Page page;
  ASSERT_TRUE(page.Load(pkg, "loop.xml"));
  int count = 0;
  // The explicit stack visits every node once. The count must be above 1, showing at least one
  // include expanded, and at most one node per allowed include plus the root.
  std::vector<const uikit::Control*> stack{page.Root()};
  while (!stack.empty()) {
    const uikit::Control* c = stack.back();
    stack.pop_back();
    ++count;
    for (int i = 0; i < c->GetCount(); ++i) stack.push_back(c->GetItemAt(i));
  }
  EXPECT_GT(count, 1);
  EXPECT_LE(count, uikit::Page::kMaxIncludes + 1);
}

// Three inputs are rejected: an unclosed Label, a document holding only a comment, and an absent
// entry. One Page is reused for all three, and after the failures it has no root and finds
// nothing.
TEST(Page, RefusesWhatIsNotAPage) {
  package::SkinPackage pkg;
  PackageOf({{"bad.xml", "<Window><Label></Window>"}, {"empty.xml", "<!-- nothing -->"}}, pkg);
  uikit::Page page;
  EXPECT_FALSE(page.Load(pkg, "bad.xml"));
  EXPECT_FALSE(page.Load(pkg, "empty.xml"));
  EXPECT_FALSE(page.Load(pkg, "absent.xml"));
  EXPECT_EQ(page.Root(), nullptr);
  EXPECT_EQ(page.FindControl("anything"), nullptr);
}

// The Default's value is an attribute string with escaped quotes, applied to every Button. The
// Button's own font="5" overrides the default 3, its height 28 comes from the default, and the
// Label gets nothing.
TEST(Page, DefaultsApplyBeforeTheControlsOwnAttributes) {
  uikit::Page page;
  ASSERT_TRUE(page.LoadText(
      "<Window><Default name=\"Button\" value=\"height=&quot;28&quot; font=&quot;3&quot;\" />"
      "<VerticalLayout><Button name=\"b\" font=\"5\" /><Label name=\"l\" /></VerticalLayout>"
      "</Window>",
      nullptr));
  EXPECT_EQ(page.FindControl("b")->GetAttribute("height"), "28");
  EXPECT_EQ(page.FindControl("b")->GetAttribute("font"), "5");
  EXPECT_FALSE(page.FindControl("l")->HasAttribute("height"));
}

TEST(Control, AttributesTextsAndLookup) {
  uikit::Page page;
  ASSERT_TRUE(page.LoadText(
      "<VerticalLayout name=\"root\">"
      "<HorizontalLayout><Label name=\"dup\" text=\"first\" width=\"5\" visible=\"FALSE\" /></HorizontalLayout>"
      "<Label name=\"dup\" text=\"second\" />"
      "<Edit name=\"e\" text=\"a &amp; b\" visible=\"true\" /></VerticalLayout>",
      nullptr));
  // Two controls are named dup: one nested inside the first child, one a direct child of the root.
  uikit::Control* dup = page.FindControl("dup");
  ASSERT_NE(dup, nullptr);
  // Document order: the deeper, earlier control wins.
  EXPECT_EQ(dup->GetText(), "first");
  // "FALSE" in capitals still reads as not visible.
  EXPECT_FALSE(dup->IsVisible());
  EXPECT_EQ(dup->GetAttribute("width"), "5");
  // The second argument is returned when the attribute is absent.
  EXPECT_EQ(dup->GetAttribute("height", "none"), "none");
  // The attributes stay in source order: name, text, width, visible.
  ASSERT_EQ(dup->Attributes().size(), 4u);
  EXPECT_EQ(dup->Attributes()[0].first, "name");

  uikit::Control* e = page.FindControl("e");
  // The text attribute's entity &amp; is decoded to a plain ampersand.
  EXPECT_EQ(e->GetText(), "a & b");
  EXPECT_TRUE(e->IsVisible());
  e->SetText("changed");
  EXPECT_EQ(e->GetText(), "changed");
  // The text attribute and GetText share one value, so setting either changes both.
  e->SetAttribute("text", "again");
  EXPECT_EQ(e->GetText(), "again");
  EXPECT_EQ(e->GetAttribute("text"), "again");
  // An empty name finds nothing, even though unnamed controls exist.
  EXPECT_EQ(page.FindControl(""), nullptr);
  EXPECT_EQ(page.FindControl("root"), page.Root());
  // The root has three children (HorizontalLayout, Label, Edit), so index 3 is refused and index 2
  // is accepted.
  EXPECT_FALSE(page.Root()->SelectItem(3));
  EXPECT_TRUE(page.Root()->SelectItem(2));
  EXPECT_EQ(page.Root()->GetCurSel(), 2);
}

// The writer sets strings of 0 to 49 'x' characters. Any other character read back would mean a
// value was seen partly written; an empty string also passes.
TEST(Control, TextsMayBeSetFromAnotherThread) {
  uikit::Control label("Label");
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) label.SetText(std::string(static_cast<size_t>(i % 50), 'x'));
  });
  for (int i = 0; i < 2000; ++i) {
    std::string t = label.GetText();
    EXPECT_EQ(t.find_first_not_of('x'), std::string::npos);
  }
  writer.join();
}

// The text node and the comment are not children, so the a element holds only b and c. AttributeAt
// reads by position and gives "" past the end. Attribute looks up by name and gives null when
// absent. ParseIntList pads with zeros up to the requested count, for example "4,4" with 4 gives
// 4,4,0,0.
TEST(Markup, AttributesKeepTheirPositions) {
  uikit::MarkupNode root;
  ASSERT_TRUE(uikit::ParseMarkup("<a><b k=\"1\" v=\"2\"/>text<!--c--><c/></a>", root));
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].AttributeAt(0), "1");
  EXPECT_EQ(root.children[0].AttributeAt(1), "2");
  EXPECT_EQ(root.children[0].AttributeAt(2), "");
  EXPECT_EQ(*root.children[0].Attribute("v"), "2");
  EXPECT_EQ(root.children[1].Attribute("k"), nullptr);
  EXPECT_EQ(uikit::ParseIntList("650,560", 2), (std::vector<int>{650, 560}));
  EXPECT_EQ(uikit::ParseIntList("4,4", 4), (std::vector<int>{4, 4, 0, 0}));
  EXPECT_EQ(uikit::ParseIntList("", 2), (std::vector<int>{0, 0}));
}

}  // namespace
