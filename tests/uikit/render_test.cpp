// Drawing pages with cairo and pango, and the input path: pages are rendered offscreen
// and the pixels that matter are checked; mouse and keyboard go through the view's input
// entry point, as the desktop window sends them.
#include <gtest/gtest.h>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "LibraryLeaks.h"
#include "TestUtil.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"
#include "uikit/Accessibility.h"
#include "uikit/CairoHandles.h"
#include "uikit/Fonts.h"
#include "uikit/HeadlessHost.h"
#include "uikit/Page.h"
#include "uikit/RichText.h"

namespace {

const uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kGrey = 0xFF808080,
               kWhite = 0xFFFFFFFF, kYellow = 0xFFFFFF00;

cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PNG of solid blocks: `colors` side by side, each w × h.
std::string StripPng(const std::vector<uint32_t>& colors, int w, int h) {
  const uikit::OwnedSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * static_cast<int>(colors.size()), h));
  {
    const uikit::OwnedCairo owned(cairo_create(s.get()));
    cairo_t* cr = owned.get();
    for (size_t i = 0; i < colors.size(); ++i) {
      uint32_t c = colors[i];
      cairo_set_source_rgba(cr, ((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0);
      cairo_rectangle(cr, w * static_cast<double>(i), 0, w, h);
      cairo_fill(cr);
    }
  }
  std::string png;
  cairo_surface_write_to_png_stream(s.get(), AppendPng, &png);
  return png;
}

// A 30 × 30 image: a 5-pixel red frame around a blue middle, for corner stretching.
std::string FramePng() {
  const uikit::OwnedSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 30, 30));
  {
    const uikit::OwnedCairo cr(cairo_create(s.get()));
    cairo_set_source_rgb(cr.get(), 1, 0, 0);
    cairo_paint(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 1);
    cairo_rectangle(cr.get(), 5, 5, 20, 20);
    cairo_fill(cr.get());
  }
  std::string png;
  cairo_surface_write_to_png_stream(s.get(), AppendPng, &png);
  return png;
}

// A page with a package of test images; the page markup is given per test.
class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    package::PackageEntries entries;
    entries["skin/strip.png"] = StripPng({kRed, kGreen, kBlue, kGrey}, 40, 20);
    entries["skin/frame.png"] = FramePng();
    entries["skin/box_off.png"] = StripPng({kGrey}, 10, 10);
    entries["skin/box_on.png"] = StripPng({kGreen}, 10, 10);
    std::string zip;
    ASSERT_TRUE(package::BuildZip(entries, zip));
    ASSERT_TRUE(package_.Open(zip));
  }
  uikit::HeadlessHost& Show(const std::string& body, const std::string& window = "size=\"200,100\"") {
    std::string markup = "<Window " + window +
                         "><Font id=\"0\" name=\"Tahoma\" size=\"14\"/><Font id=\"1\" name=\"Tahoma\" size=\"24\"/>" +
                         body + "</Window>";
    EXPECT_TRUE(page_.LoadText(markup, &package_));
    host_ = std::make_unique<uikit::HeadlessHost>(page_, &package_);
    host_->View().SetNotifyHandler([this](const uikit::Notify& n) {
      events_.push_back(n.type + ":" + (n.sender ? n.sender->GetName() : std::string()) + ":" +
                        std::to_string(n.wParam));
    });
    host_->Render();
    return *host_;
  }
  uikit::Rect RectOf(const char* name) { return host_->View().GetRect(page_.FindControl(name)); }
  // Pixels of the rectangle with the colour (exactly).
  int Count(const uikit::Rect& r, uint32_t color) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += host_->Pixel(x, y) == color;
    return n;
  }
  // Pixels of the rectangle that are mostly the colour's hue (text is antialiased).
  std::vector<std::pair<int, int>> Near(const uikit::Rect& r, uint32_t color) {
    std::vector<std::pair<int, int>> out;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        uint32_t p = host_->Pixel(x, y);
        int d = 0;
        for (int s : {16, 8, 0}) d += std::abs(int((p >> s) & 255) - int((color >> s) & 255));
        if (d < 120) out.emplace_back(x, y);
      }
    return out;
  }

  package::SkinPackage package_;
  uikit::Page page_;
  std::unique_ptr<uikit::HeadlessHost> host_;
  std::vector<std::string> events_;
};

TEST_F(Render, LayoutsPlaceChildrenByFixedAndStretchedSizes) {
  Show(R"(<VerticalLayout inset="10,5,10,5" childpadding="4">
      <Control name="top" height="20" />
      <HorizontalLayout name="row" childpadding="2">
        <Control name="a" width="30" padding="3,0,0,0" />
        <Control name="b" />
        <Control name="c" />
        <Control name="d" width="20" height="10" />
      </HorizontalLayout>
      <Control name="bottom" height="10" width="50" padding="5,0,0,0" />
      <Control name="gone" height="10" visible="false" />
      <Control name="float" float="true" pos="150,60,170,90" />
    </VerticalLayout>)");
  struct Case {
    const char* name;
    uikit::Rect r;
  } cases[] = {
      {"top", {10, 5, 190, 25}},
      // 100 - 5 - 5 inset - 20 - 10 fixed - 2 gaps of 4 = 52 for the row.
      {"row", {10, 29, 190, 81}},
      {"a", {13, 29, 43, 81}},
      // 180 - 3 - 30 - 20 - 3 gaps of 2 = 121 shared by b and c (60 and 61).
      {"b", {45, 29, 105, 81}},
      {"c", {107, 29, 168, 81}},
      {"d", {170, 29, 190, 39}},
      {"bottom", {15, 85, 65, 95}},
      {"gone", {0, 0, 0, 0}},
      {"float", {150, 60, 170, 90}},
  };
  for (const Case& c : cases) {
    uikit::Rect r = RectOf(c.name);
    EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}),
              std::vector<int>({c.r.left, c.r.top, c.r.right, c.r.bottom}))
        << c.name;
  }
}

TEST_F(Render, TabLayoutShowsOnlyItsSelectedChildAndHiddenControlsAreNotDrawn) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <TabLayout name="tabs" height="50" selectedid="1">
        <Control name="t0" bkcolor="#FFFF0000" />
        <Control name="t1" bkcolor="#FF00FF00" />
      </TabLayout>
      <Control name="hidden" bkcolor="#FF0000FF" visible="false" height="50" />
    </VerticalLayout>)");
  EXPECT_EQ(host.Pixel(100, 25), kGreen);
  EXPECT_TRUE(RectOf("t0").IsEmpty());
  // The hidden control leaves the page's white where it would stand.
  EXPECT_EQ(Count({0, 50, 200, 100}, kBlue), 0);
  EXPECT_EQ(host.Pixel(100, 75), kWhite);

  page_.FindControl("tabs")->SelectItem(0);
  page_.FindControl("hidden")->SetVisible(true);
  host.Render();
  EXPECT_EQ(host.Pixel(100, 25), kRed);
  // A visible control with a fixed height takes its place and the tab shares the rest.
  EXPECT_EQ(host.Pixel(100, 75), kBlue);
}

TEST_F(Render, BackgroundImagesWithSourceDestAndCornersAndRoundedBorders) {
  auto& host = Show(R"(<HorizontalLayout bkcolor="#FFFFFFFF">
      <Control name="stretch" width="60" bkimage="file='skin\frame.png' corner='5,5,5,5'" />
      <Control name="part" width="40" bkimage="file='skin/strip.png' source='40,0,80,20' dest='10,10,30,30'" />
      <Control name="bordered" width="50" bkcolor="#FF00FF00" bordersize="2" bordercolor="#FFFF0000" />
      <Control name="round" width="50" bkcolor="#FF0000FF" borderround="20,20" />
    </HorizontalLayout>)");
  // The 5-pixel frame keeps its width when stretched to 60 × 100; the middle stretches.
  for (auto pt : std::vector<std::pair<int, int>>{{2, 50}, {57, 50}, {30, 2}, {30, 97}})
    EXPECT_EQ(host.Pixel(pt.first, pt.second), kRed) << pt.first << "," << pt.second;
  for (auto pt : std::vector<std::pair<int, int>>{{6, 6}, {53, 93}, {30, 50}})
    EXPECT_EQ(host.Pixel(pt.first, pt.second), kBlue) << pt.first << "," << pt.second;
  // The green part of the strip, drawn 20 × 20 at (10,10) inside its control only.
  EXPECT_EQ(host.Pixel(60 + 15, 15), kGreen);
  EXPECT_EQ(host.Pixel(60 + 5, 5), kWhite);
  EXPECT_EQ(host.Pixel(60 + 35, 35), kWhite);
  // Border inside the control's edge, background within.
  EXPECT_EQ(host.Pixel(100, 50), kRed);
  EXPECT_EQ(host.Pixel(101, 50), kRed);
  EXPECT_EQ(host.Pixel(103, 50), kGreen);
  EXPECT_EQ(host.Pixel(148, 50), kRed);
  // A rounded corner leaves the corner pixel to what lies beneath.
  EXPECT_EQ(host.Pixel(150, 0), kWhite);
  EXPECT_EQ(host.Pixel(175, 50), kBlue);
}

// One button per way of giving its state images: a strip of four, and four images
// each naming its part of the strip.
class ButtonStates : public Render, public ::testing::WithParamInterface<const char*> {};

TEST_P(ButtonStates, HotPushedAndDisabledPartsAndClicks) {
  auto& host = Show(std::string("<HorizontalLayout bkcolor=\"#FFFFFFFF\"><Button name=\"btn\" width=\"40\" height=\"20\" ") +
                    GetParam() + " /><Control /></HorizontalLayout>");
  EXPECT_EQ(host.Pixel(20, 10), kRed);
  host.MouseMove(20, 10);
  EXPECT_EQ(host.Pixel(20, 10), kGreen);
  host.MouseDown(20, 10);
  EXPECT_EQ(host.Pixel(20, 10), kBlue);
  host.MouseUp(20, 10);
  EXPECT_EQ(events_, std::vector<std::string>{"click:btn:0"});
  // Pressed, then released outside: no click, and the button is normal again.
  host.MouseDown(20, 10);
  host.MouseMove(100, 50);
  EXPECT_EQ(host.Pixel(20, 10), kRed);
  host.MouseUp(100, 50);
  EXPECT_EQ(events_.size(), 1u);

  uikit::SetEnabled(*page_.FindControl("btn"), false);
  host.Render();
  EXPECT_EQ(host.Pixel(20, 10), kGrey);
  host.Click(20, 10);
  EXPECT_EQ(host.Pixel(20, 10), kGrey);
  EXPECT_EQ(events_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Images, ButtonStates,
    ::testing::Values("stateimage=\"skin\\strip.png\"",
                      "normalimage=\"file='skin\\strip.png' source='0,0,40,20'\" "
                      "hotimage=\"file='skin\\strip.png' source='40,0,80,20'\" "
                      "pushedimage=\"file='skin\\strip.png' source='80,0,120,20'\" "
                      "disabledimage=\"file='skin\\strip.png' source='120,0,160,20'\""),
    [](const ::testing::TestParamInfo<const char*>& param) {
      return std::string(param.index == 0 ? "OneStrip" : "FourImages");
    });

TEST_F(Render, OptionsOfAGroupAndCheckBoxes) {
  auto& host = Show(R"(<HorizontalLayout bkcolor="#FFFFFFFF">
      <Option name="o1" width="10" height="10" group="g" selected="true" normalimage="skin\box_off.png" selectedimage="skin\box_on.png" />
      <Option name="o2" width="10" height="10" group="g" normalimage="skin\box_off.png" selectedimage="skin\box_on.png" />
      <Option name="check" width="10" height="10" normalimage="skin\box_off.png" selectedimage="skin\box_on.png" />
      <Control />
    </HorizontalLayout>)");
  EXPECT_EQ(host.Pixel(5, 5), kGreen);
  EXPECT_EQ(host.Pixel(15, 5), kGrey);
  host.Click(15, 5);
  EXPECT_EQ(host.Pixel(5, 5), kGrey);
  EXPECT_EQ(host.Pixel(15, 5), kGreen);
  // Clicking the selected member of a group changes nothing.
  host.Click(15, 5);
  host.Click(25, 5);
  EXPECT_EQ(host.Pixel(25, 5), kGreen);
  host.Click(25, 5);
  EXPECT_EQ(host.Pixel(25, 5), kGrey);
  EXPECT_EQ(events_, (std::vector<std::string>{"click:o2:0", "selectchanged:o1:0", "selectchanged:o2:0",
                                               "click:o2:0", "click:check:0", "selectchanged:check:0",
                                               "click:check:0", "selectchanged:check:0"}));
}

TEST_F(Render, ProgressBarFillsItsShareOfTheWidth) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <Progress name="p" height="10" width="100" min="0" max="200" value="50" bkimage="skin\box_off.png" foreimage="skin\box_on.png" />
    </VerticalLayout>)");
  EXPECT_EQ(host.Pixel(24, 5), kGreen);
  EXPECT_EQ(host.Pixel(26, 5), kGrey);
  uikit::SetProgressValue(*page_.FindControl("p"), 300);  // held at the maximum
  host.Render();
  EXPECT_EQ(host.Pixel(99, 5), kGreen);
}

TEST(RichTextMarkup, TagsNestPerKindAndUnbalancedClosersAreIgnored) {
  uikit::RichText t = uikit::ParseRichText(
      "{f 1}A{c #8372FF}B{/c}{/f}{/c}{/f} {a}{u}L{/u}{/a}{a http://x}M{/a}{n}{x}{c nope}");
  EXPECT_EQ(t.PlainText(), "AB LM\n{x}{c nope}");
  ASSERT_EQ(t.runs.size(), 6u);
  EXPECT_EQ(t.runs[0].text, "A");
  EXPECT_EQ(t.runs[0].font, 1);
  EXPECT_FALSE(t.runs[0].hasColor);
  EXPECT_EQ(t.runs[1].color, 0xFF8372FFu);
  EXPECT_EQ(t.runs[1].font, 1);
  EXPECT_EQ(t.runs[2].text, " ");
  EXPECT_EQ(t.runs[2].font, -1);
  EXPECT_EQ(t.runs[3].text, "L");
  EXPECT_TRUE(t.runs[3].underline);
  EXPECT_EQ(t.runs[3].link, 0);
  EXPECT_EQ(t.runs[4].link, 1);
  EXPECT_FALSE(t.runs[4].underline);
  EXPECT_EQ(t.linkTargets, (std::vector<std::string>{"", "http://x"}));
}

TEST_F(Render, RichTextColoursAnUnderlinedLinkItsHoverAndHitArea) {
  auto& host = Show(
      R"(<VerticalLayout bkcolor="#FFFFFFFF"><Text name="t" height="60" showhtml="true" textcolor="#FF000000"
          text="{f 1}{c #FF0000}Red{/c}{/b}{/c} {a}{u}Link{/u}{/a}{/f}" /></VerticalLayout>)",
      "size=\"200,60\" caption=\"0,0,0,60\" linkfontcolor=\"#FF0000FF\" linkhoverfontcolor=\"#FF00AA00\"");
  std::vector<uikit::Rect> links = host.View().LinkRects(page_.FindControl("t"));
  ASSERT_EQ(links.size(), 1u);
  uikit::Rect link = links[0];
  ASSERT_FALSE(link.IsEmpty());
  ASSERT_GT(link.left, 20);
  // Red text before the link, the link in the link colour, nothing red inside the link.
  EXPECT_GT(Near({0, 0, link.left, 60}, kRed).size(), 20u);
  EXPECT_EQ(Near(link, kRed).size(), 0u);
  EXPECT_GT(Near(link, kBlue).size(), 20u);
  // The underline: a row below the baseline tinted blue across most of the link's width
  // (it may fall between two pixel rows and be drawn half-strength in both).
  auto bluish = [&](int y, int x0, int x1) {
    int n = 0;
    for (int x = x0; x < x1; ++x) {
      uint32_t p = host.Pixel(x, y);
      int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      n += b > r + 60 && b > g + 60;
    }
    return n;
  };
  int best = 0;
  for (int y = link.top + link.Height() / 2; y < link.bottom + 2; ++y)
    best = std::max(best, bluish(y, link.left, link.right));
  EXPECT_GT(best, link.Width() * 8 / 10);
  // No underline below the red word.
  for (int y = link.top + link.Height() * 3 / 4; y < link.bottom + 2; ++y)
    EXPECT_LT(Near({0, y, link.left - 5, y + 1}, kRed).size(), static_cast<size_t>(link.left / 2));

  // Hover shows the hover colour; the link is not part of the caption area, the text is.
  int cx = (link.left + link.right) / 2, cy = (link.top + link.bottom) / 2;
  EXPECT_FALSE(host.View().IsCaptionAt(cx, cy));
  EXPECT_TRUE(host.View().IsCaptionAt(5, cy));
  host.MouseMove(cx, cy);
  EXPECT_GT(Near(link, 0xFF00AA00).size(), 20u);
  EXPECT_EQ(Near(link, kBlue).size(), 0u);
  host.Click(cx, cy);
  host.Click(5, cy);                  // on the red word: no link
  host.Click(link.right + 20, cy);    // past the text
  EXPECT_EQ(events_, std::vector<std::string>{"link:t:0"});
}

TEST_F(Render, TextIsClippedToItsControl) {
  auto& host = Show(R"(<HorizontalLayout bkcolor="#FFFFFFFF">
      <Label name="l" width="40" textcolor="#FF0000FF" text="A very long line that does not fit" font="1" />
      <Control />
    </HorizontalLayout>)");
  EXPECT_GT(Near({0, 0, 40, 100}, kBlue).size(), 20u);
  EXPECT_EQ(Near({40, 0, 200, 100}, kBlue).size(), 0u);
  EXPECT_EQ(host.Pixel(120, 50), kWhite);
}

TEST_F(Render, ArabicRunsAreDrawnRightToLeft) {
  // Two words in reading order: the first (red) must stand to the right of the second.
  auto& host = Show(R"(<HorizontalLayout bkcolor="#FFFFFFFF">
      <Text name="ar" showhtml="true" font="1" text="{c #FF0000}مرحبا{/c} {c #0000FF}بالعالم{/c}" />
    </HorizontalLayout>)",
                    "size=\"300,60\"");
  auto red = Near({0, 0, 300, 60}, kRed), blue = Near({0, 0, 300, 60}, kBlue);
  ASSERT_GT(red.size(), 10u);
  ASSERT_GT(blue.size(), 10u);
  int redLeft = 300, blueRight = 0;
  for (auto& p : red) redLeft = std::min(redLeft, p.first);
  for (auto& p : blue) blueRight = std::max(blueRight, p.first);
  EXPECT_GT(redLeft, blueRight);
  // A right-to-left paragraph of a wrapping text starts at the right edge.
  EXPECT_GT(redLeft, 150);
  EXPECT_EQ(host.Pixel(5, 5), kWhite);
}

TEST_F(Render, EditBoxTakesTypedTextAndCaretKeys) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF"><Edit name="e" height="28" text="ab" /></VerticalLayout>)");
  host.Click(100, 14);
  EXPECT_EQ(host.View().FocusedControl(), page_.FindControl("e"));
  host.Type("é");
  host.Key(uikit::KeyLeft);
  host.Key(uikit::KeyLeft);
  host.Type("X");
  host.Key(uikit::KeyEnd);
  host.Key(uikit::KeyBackspace);
  EXPECT_EQ(page_.FindControl("e")->GetText(), "aXb");
  EXPECT_EQ(host.View().CaretPosition(), 3u);
  EXPECT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0], "textchanged:e:0");
}

TEST_F(Render, ComboBoxDropDownSelectsAnItem) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <Combo name="cb" height="20" dropboxsize="200,60">
        <ListLabelElement text="English" /><ListLabelElement text="Deutsch" /><ListLabelElement text="中文" />
      </Combo>
    </VerticalLayout>)");
  host.Click(100, 10);
  ASSERT_EQ(host.View().OpenDropDown(), page_.FindControl("cb"));
  host.Click(50, 20 + 45);  // the third item
  EXPECT_EQ(host.View().OpenDropDown(), nullptr);
  EXPECT_EQ(page_.FindControl("cb")->GetCurSel(), 2);
  host.Key(uikit::KeyUp);
  EXPECT_EQ(page_.FindControl("cb")->GetCurSel(), 1);
  EXPECT_EQ(events_, (std::vector<std::string>{"itemselect:cb:2", "itemselect:cb:1"}));
}

TEST(Fonts, WindowsFacesMapToInstalledFamiliesOfTheirClass) {
  struct Case {
    const char* face;
    const char* family;
  } cases[] = {{"Tahoma", "DejaVu Sans"}, {"Times New Roman", "Liberation Serif"},
               {"Microsoft YaHei", "WenQuanYi Micro Hei"}, {"Arial", "Liberation Sans"}};
  PangoFontMap* map = pango_cairo_font_map_get_default();
  const uikit::OwnedPangoContext ctx(pango_font_map_create_context(map));
  for (const Case& c : cases) {
    uikit::FontInfo info;
    info.face = c.face;
    info.size = 14;
    const uikit::OwnedFontDescription d = uikit::NewFontDescription(info);
    const uikit::OwnedObject<PangoFont> font(pango_font_map_load_font(map, ctx.get(), d.get()));
    ASSERT_NE(font, nullptr) << c.face;
    const uikit::OwnedFontDescription got(pango_font_describe(font.get()));
    EXPECT_STREQ(pango_font_description_get_family(got.get()), c.family) << c.face;
  }
}

TEST(Fonts, EveryScriptOfTheLanguagesHasGlyphs) {
  const char* samples[] = {
      "Install Setting — Vexlor",      "Установить программу",       "Instalación en español",
      "تثبيت البرنامج الآن",           "इंस्टॉल करें",                "ติดตั้งโปรแกรม",
      "安装程序，请稍候", "安裝程式", "インストールしています", "설치하는 중입니다",
      "Türkçe kurulum ıİşğ",           "Čeština instalace ěščřž",
  };
  const uikit::OwnedSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  const uikit::OwnedCairo cr(cairo_create(s.get()));
  for (const char* face : {"Tahoma", "Times New Roman", "Microsoft YaHei"}) {
    uikit::FontInfo info;
    info.face = face;
    info.size = 13;
    const uikit::OwnedFontDescription d = uikit::NewFontDescription(info);
    for (const char* text : samples) {
      const uikit::OwnedLayout l(pango_cairo_create_layout(cr.get()));
      pango_layout_set_font_description(l.get(), d.get());
      pango_layout_set_text(l.get(), text, -1);
      EXPECT_EQ(pango_layout_get_unknown_glyphs_count(l.get()), 0) << face << ": " << text;
    }
  }
}

// A Windows bitmap of the pixels (0xRRGGBB, rows top first): 24 bits per pixel, or 8
// with a palette of the distinct colours; stored bottom-up unless `topDown`.
std::string BmpBytes(int w, int h, const std::vector<uint32_t>& pixels, int bpp, bool topDown) {
  std::vector<uint32_t> palette;
  if (bpp == 8)
    for (uint32_t p : pixels)
      if (std::find(palette.begin(), palette.end(), p) == palette.end()) palette.push_back(p);
  const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  const size_t offset = 14 + 40 + palette.size() * 4;
  std::string b(offset + stride * static_cast<size_t>(h), '\0');
  auto put = [&b](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B', b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()), 4);
  put(10, static_cast<uint32_t>(offset), 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(w), 4);
  put(22, static_cast<uint32_t>(topDown ? -h : h), 4);
  put(26, 1, 2);
  put(28, static_cast<uint32_t>(bpp), 2);
  put(46, static_cast<uint32_t>(palette.size()), 4);
  for (size_t i = 0; i < palette.size(); ++i) put(54 + i * 4, palette[i], 4);
  for (int y = 0; y < h; ++y) {
    size_t row = offset + stride * static_cast<size_t>(topDown ? y : h - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y * w + x)];
      if (bpp == 24)
        put(row + static_cast<size_t>(x) * 3, p, 3);
      else
        b[row + static_cast<size_t>(x)] =
            static_cast<char>(std::find(palette.begin(), palette.end(), p) - palette.begin());
    }
  }
  return b;
}

TEST(Bitmap, MagentaIsTransparentInEveryLayoutAndBrokenFilesAreRefused) {
  // 3 × 2: red, magenta, blue / magenta, green, magenta.
  const std::vector<uint32_t> pixels = {0xFF0000, 0xFF00FF, 0x0000FF, 0xFF00FF, 0x00FF00, 0xFF00FF};
  const uint32_t expected[] = {kRed, 0, kBlue, 0, kGreen, 0};
  struct Case {
    int bpp;
    bool topDown;
  } cases[] = {{24, false}, {24, true}, {8, false}, {8, true}};
  for (const Case& c : cases) {
    const uikit::OwnedSurface owned = uikit::DecodeBmp(BmpBytes(3, 2, pixels, c.bpp, c.topDown));
    cairo_surface_t* img = owned.get();
    ASSERT_NE(img, nullptr) << c.bpp << " " << c.topDown;
    ASSERT_EQ(cairo_image_surface_get_width(img), 3);
    ASSERT_EQ(cairo_image_surface_get_height(img), 2);
    for (int i = 0; i < 6; ++i) {
      const unsigned char* row = cairo_image_surface_get_data(img) + (i / 3) * cairo_image_surface_get_stride(img);
      EXPECT_EQ(reinterpret_cast<const uint32_t*>(row)[i % 3], expected[i]) << c.bpp << " " << c.topDown << " " << i;
    }
  }
  const std::string good = BmpBytes(3, 2, pixels, 24, false);
  std::string compressed = good, wide = good, deep = good;
  compressed[30] = 1;                       // run-length encoded
  wide[20] = 0x7F;                          // 2^31 - ... pixels wide, far more than the data
  deep[28] = 16;                            // 16 bits per pixel
  for (const std::string& bad : {good.substr(0, good.size() - 1), good.substr(0, 30), compressed, wide, deep,
                                 std::string("BM"), std::string("\x89PNG")})
    EXPECT_EQ(uikit::DecodeBmp(bad), nullptr) << bad.size();
}

TEST_F(Render, ABitmapFromThePackageDrawsWithMagentaSeeThrough) {
  package::PackageEntries entries;
  entries["scrollbar.bmp"] = BmpBytes(2, 1, {0xFF00FF, 0x0000FF}, 24, false);
  std::string zip;
  ASSERT_TRUE(package::BuildZip(entries, zip));
  ASSERT_TRUE(package_.Open(zip));
  auto& host = Show(R"(<VerticalLayout bkcolor="#FF00FF00"><Control bkimage="scrollbar.bmp" /></VerticalLayout>)");
  EXPECT_EQ(host.Pixel(20, 50), kGreen);   // the magenta half shows what is below
  EXPECT_EQ(host.Pixel(180, 50), kBlue);
}

// A 200 × 100 page whose upper 80 pixels scroll 240 pixels of blocks: red, green, then a
// button on blue.
const char kScrollPage[] = R"(<VerticalLayout bkcolor="#FFFFFFFF">
    <VerticalLayout name="panel" height="80" vscrollbar="true">
      <Control height="80" bkcolor="#FFFF0000" />
      <Control height="80" bkcolor="#FF00FF00" />
      <HorizontalLayout height="80" bkcolor="#FF0000FF"><Button name="b" width="50" bkcolor="#FFFFFF00" /></HorizontalLayout>
    </VerticalLayout>
    <Control />
  </VerticalLayout>)";

TEST_F(Render, AScrollingPanelFollowsTheWheelTheThumbAndTheTrack) {
  auto& host = Show(kScrollPage);
  uikit::Control* panel = page_.FindControl("panel");
  uikit::PageView::ScrollBar bar;
  ASSERT_TRUE(host.View().GetScrollBar(panel, bar));
  EXPECT_EQ(bar.max, 160);
  EXPECT_EQ(bar.track.left, 190);  // the bar takes the right edge
  EXPECT_EQ(bar.thumb.Height(), 26);
  EXPECT_EQ(host.Pixel(100, 10), kRed);
  EXPECT_EQ(host.Pixel(100, 90), kWhite);  // clipped below the panel
  // The button is scrolled out of sight: a click where it would be hits nothing.
  host.Click(25, 30);
  EXPECT_TRUE(events_.empty());

  struct Step {
    std::function<void()> act;
    int pos;
    uint32_t at10;  // the colour at (100, 10) afterwards
  } steps[] = {
      {[&] { host.Wheel(100, 40, 1); }, 22, kRed},          // a notch: the default font's 14 + 8
      {[&] { host.Wheel(100, 40, 3); }, 88, kGreen},
      {[&] { host.Wheel(100, 40, -10); }, 0, kRed},         // stops at the top
      {[&] { host.Wheel(100, 90, 5); }, 0, kRed},           // outside the panel
      {[&] { host.Click(195, 70); }, 80, kGreen},           // the track below the thumb: a page down
      {[&] {                                                // the thumb dragged to the end
         host.View().GetScrollBar(panel, bar);
         int y = bar.thumb.top + 5;
         host.MouseMove(195, y);
         host.MouseDown(195, y);
         host.MouseMove(195, y + 100);
         host.MouseUp(195, y + 100);
       }, 160, kBlue},
      {[&] { host.Click(195, 5); }, 80, kGreen},            // the track above it: a page up
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    steps[i].act();
    ASSERT_TRUE(host.View().GetScrollBar(panel, bar));
    EXPECT_EQ(bar.pos, steps[i].pos) << "step " << i;
    EXPECT_EQ(host.Pixel(100, 10), steps[i].at10) << "step " << i;
  }
  // Scrolled to the end the button is in view and takes the click; the bar took none.
  host.View().ScrollTo(panel, 160);
  host.Click(25, 30);
  EXPECT_EQ(events_, (std::vector<std::string>{"click:b:0"}));
}

TEST_F(Render, TheSkinsScrollBarImagesComeFromItsBitmapWithMagentaSeeThrough) {
  // scrollbar.bmp, 4 × 4: a blue thumb on the left; on the right the track, magenta
  // above and green below.
  const uint32_t B = 0x0000FF, M = 0xFF00FF, G = 0x00FF00;
  package::PackageEntries entries;
  entries["scrollbar.bmp"] = BmpBytes(4, 4, {B, B, M, M, B, B, M, M, B, B, G, G, B, B, G, G}, 24, false);
  std::string zip;
  ASSERT_TRUE(package::BuildZip(entries, zip));
  ASSERT_TRUE(package_.Open(zip));
  std::string page = kScrollPage;
  page.insert(0, R"(<Default name="VScrollBar" value="width=&quot;10&quot; thumbnormalimage=&quot;file='scrollbar.bmp' source='0,0,2,4'&quot; bknormalimage=&quot;file='scrollbar.bmp' source='2,0,4,4'&quot;" />)");
  auto& host = Show(page);
  EXPECT_EQ(host.Pixel(195, 10), kBlue);   // the thumb, 26 high at the top
  EXPECT_EQ(host.Pixel(195, 28), kWhite);  // the track's magenta half shows the page
  EXPECT_EQ(host.Pixel(195, 70), kGreen);
}

TEST_F(Render, ATabLayoutSlidesItsNewTabInVertically) {
  uikit::ManualClock clock(1000);
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <Control height="20" />
      <TabLayout name="tabs" height="80" animation_direction="vertical">
        <Control bkcolor="#FFFF0000" /><Control bkcolor="#FF0000FF" /><Control bkcolor="#FF00FF00" />
      </TabLayout>
    </VerticalLayout>)");
  host.View().SetClock(&clock);
  uikit::Control* tabs = page_.FindControl("tabs");
  host.Render();
  EXPECT_FALSE(host.View().Animating());
  // The top of the new tab on the page after the time given, or -1 when it is out of sight.
  auto topOf = [&](uint32_t color) {
    host.Render();
    for (int y = 20; y < 100; ++y)
      if (host.Pixel(100, y) == color) return y;
    return -1;
  };
  tabs->SelectItem(1);
  struct Frame {
    int64_t atMs;
    int top;
  } forward[] = {{0, -1}, {100, 30}, {150, 21}, {uikit::PageView::kSlideMs, 20}};
  int64_t start = clock.NowMs();
  for (const Frame& f : forward) {
    clock.SetNow(start + f.atMs);
    EXPECT_EQ(topOf(kBlue), f.top) << f.atMs;  // up from below: 80 × (1 - t)³ under its place
  }
  EXPECT_FALSE(host.View().Animating());
  // Back to the first tab: it comes down from above.
  tabs->SelectItem(0);
  host.Render();
  EXPECT_TRUE(host.View().Animating());
  clock.Advance(100);
  host.Render();
  EXPECT_EQ(host.Pixel(100, 20 + 80 - 11), kRed);
  EXPECT_EQ(host.Pixel(100, 20 + 80 - 9), kWhite);
  clock.Advance(100);
  EXPECT_EQ(topOf(kRed), 20);
  EXPECT_FALSE(host.View().Animating());
}

TEST_F(Render, OnlyWhatChangedIsRedrawnAndTheResultMatchesAFullDrawing) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <HorizontalLayout height="40">
        <Button name="a" width="60" stateimage="skin\strip.png" />
        <Button name="b" width="60" stateimage="skin\strip.png" />
        <Control />
      </HorizontalLayout>
      <Label name="l" height="30" text="before" textcolor="#FF000000" />
      <Control name="gone" height="10" bkcolor="#FF0000FF" />
      <Control name="below" height="20" bkcolor="#FFFF0000" />
    </VerticalLayout>)");
  auto same = [](const uikit::Rect& a, const uikit::Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  auto matchesFullDrawing = [&] {
    std::vector<uint32_t> partial;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) partial.push_back(host.Pixel(x, y));
    host.Render();
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        if (host.Pixel(x, y) != partial[static_cast<size_t>(y * 200 + x)]) return false;
    return true;
  };
  // Hovering a button: only its place.
  host.MouseMove(30, 20);
  ASSERT_EQ(host.LastRepaint().size(), 1u);
  EXPECT_TRUE(same(host.LastRepaint()[0], RectOf("a")));
  EXPECT_TRUE(matchesFullDrawing());
  // From one button to the other: the two places.
  host.MouseMove(90, 20);
  ASSERT_EQ(host.LastRepaint().size(), 2u);
  EXPECT_TRUE(matchesFullDrawing());
  // Moving within the button changes nothing.
  host.MouseMove(91, 21);
  EXPECT_TRUE(host.LastRepaint().empty());
  // A text set by the code (a worker's caption): the label only.
  page_.FindControl("l")->SetText("after");
  std::vector<uikit::Rect> damage = host.Repaint();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_TRUE(same(damage[0], RectOf("l")));
  EXPECT_TRUE(matchesFullDrawing());
  // A control hidden: its old place and the old and new places of what moved up.
  uikit::Rect gone = RectOf("gone"), below = RectOf("below");
  page_.FindControl("gone")->SetVisible(false);
  damage = host.Repaint();
  ASSERT_EQ(damage.size(), 3u);
  EXPECT_EQ(host.Pixel(100, gone.top + 2), kRed);
  EXPECT_EQ(host.Pixel(100, below.bottom - 2), kWhite);
  EXPECT_TRUE(matchesFullDrawing());
  EXPECT_TRUE(host.Repaint().empty());
}

// A solid image made at run time, as the carousel makes its pictures.
uikit::OwnedSurface SolidImage(uint32_t color, int w, int h) {
  uikit::OwnedSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  const uikit::OwnedCairo cr(cairo_create(s.get()));
  cairo_set_source_rgba(cr.get(), ((color >> 16) & 255) / 255.0, ((color >> 8) & 255) / 255.0, (color & 255) / 255.0,
                        (color >> 24) / 255.0);
  cairo_paint(cr.get());
  return s;
}

// Images registered at run time with the page: a control names one as it names a
// package entry (bare or file='...'), a registered name hides an entry, every view of the
// page draws them, registering again redraws only the controls showing the name, and a
// name with nothing registered draws nothing. The registry holds its own reference.
TEST_F(Render, RegisteredImagesDrawByNameAndRedrawOnlyWhereTheyShow) {
  auto& host = Show(R"(<HorizontalLayout bkcolor="#FFFFFFFF">
      <Control name="bare" width="50" bkimage="1201" />
      <Control name="part" width="50" bkimage="file='Made\Part' source='0,0,10,10'" />
      <Control name="entry" width="50" bkimage="skin\box_on.png" />
      <Control name="none" width="50" bkimage="FirstFrame" />
    </HorizontalLayout>)");
  auto same = [](const uikit::Rect& a, const uikit::Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  struct Shows { const char* name; uint32_t color; };
  auto expect = [&](std::vector<Shows> cases) {
    for (const Shows& c : cases) {
      uikit::Rect r = RectOf(c.name);
      EXPECT_EQ(Count(r, c.color), r.Width() * r.Height()) << c.name;
    }
  };
  expect({{"bare", kWhite}, {"part", kWhite}, {"entry", kGreen}, {"none", kWhite}});

  uikit::ImageStore& images = host.View().Images();
  const uikit::OwnedSurface red = SolidImage(kRed, 10, 10);
  {
    const uikit::OwnedSurface part = SolidImage(kBlue, 20, 20);
    const uikit::OwnedSurface yellow = SolidImage(kYellow, 4, 4);
    ASSERT_TRUE(images.Register("1201", red.get()));
    ASSERT_TRUE(images.Register("made/part", part.get()));
    ASSERT_TRUE(images.Register("SKIN/box_on.png", yellow.get()));
    EXPECT_FALSE(images.Register("FirstFrame", nullptr));
  }
  std::vector<uikit::Rect> damage = host.Repaint();
  ASSERT_EQ(damage.size(), 3u);
  expect({{"bare", kRed}, {"part", kBlue}, {"entry", kYellow}, {"none", kWhite}});
  // Another view of the page (the desktop window's) draws them too.
  {
    uikit::HeadlessHost other(page_, &package_);
    other.Render();
    EXPECT_EQ(other.Pixel(RectOf("bare").left + 5, 50), kRed);
    EXPECT_EQ(other.Pixel(RectOf("entry").left + 5, 50), kYellow);
  }

  // Registered again: only the control showing the name is drawn again, and the old
  // image is let go.
  EXPECT_EQ(cairo_surface_get_reference_count(red.get()), 2u);
  const uikit::OwnedSurface green = SolidImage(kGreen, 10, 10);
  ASSERT_TRUE(page_.RuntimeImages()->Register("1201", green.get()));
  EXPECT_EQ(cairo_surface_get_reference_count(red.get()), 1u);
  damage = host.Repaint();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_TRUE(same(damage[0], RectOf("bare")));
  expect({{"bare", kGreen}, {"part", kBlue}});
  EXPECT_TRUE(host.Repaint().empty());

  // Unregistered: drawn again with nothing there; the entry it hid shows again.
  ASSERT_TRUE(images.Unregister("1201"));
  ASSERT_TRUE(images.Unregister("skin\\box_on.png"));
  EXPECT_FALSE(images.Unregister("1201"));
  EXPECT_FALSE(images.Unregister("never"));
  EXPECT_EQ(cairo_surface_get_reference_count(green.get()), 1u);
  EXPECT_EQ(host.Repaint().size(), 2u);
  expect({{"bare", kWhite}, {"part", kBlue}, {"entry", kGreen}, {"none", kWhite}});
  host.Render();
  expect({{"bare", kWhite}, {"part", kBlue}, {"entry", kGreen}});

  // A store's own registry lets its images go with it.
  {
    uikit::ImageStore own(&package_);
    ASSERT_TRUE(own.Register("x", red.get()));
    EXPECT_EQ(own.Get("X"), red.get());
    EXPECT_EQ(cairo_surface_get_reference_count(red.get()), 2u);
  }
  EXPECT_EQ(cairo_surface_get_reference_count(red.get()), 1u);
}

TEST_F(Render, EditSelectionClipboardAndCaretByClick) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF"><Edit name="e" height="28" text="hello world" /><Control /></VerticalLayout>)");
  uikit::Control* edit = page_.FindControl("e");
  host.Click(2, 14);  // before the first letter
  EXPECT_EQ(host.View().CaretPosition(), 0u);
  for (int i = 0; i < 5; ++i) host.Key(uikit::KeyRight, uikit::ModShift);
  EXPECT_EQ(host.View().SelectedText(), "hello");
  // The selection is drawn as a band behind the text.
  EXPECT_GT(Count({0, 0, 200, 28}, 0xFFB5D5FF), 20);
  host.Key(uikit::KeyCopy);
  host.Key(uikit::KeyEnd);
  host.Key(uikit::KeyPaste);
  EXPECT_EQ(edit->GetText(), "hello worldhello");
  host.Key(uikit::KeyHome);
  host.Type("X");  // nothing selected: typed in front
  host.Key(uikit::KeyRight, uikit::ModShift);
  host.Type("Y");  // a selection is replaced
  EXPECT_EQ(edit->GetText(), "XYello worldhello");
  host.Key(uikit::KeySelectAll);
  host.Key(uikit::KeyCut);
  EXPECT_EQ(edit->GetText(), "");
  host.Key(uikit::KeyPaste);
  EXPECT_EQ(edit->GetText(), "XYello worldhello");
  // A read-only box gives its text but takes none.
  edit->SetAttribute("readonly", "true");
  host.Key(uikit::KeySelectAll);
  host.Key(uikit::KeyCut);
  host.Type("Z");
  EXPECT_EQ(edit->GetText(), "XYello worldhello");
}

TEST_F(Render, TooltipsComeFromTheControlOrItsNearestParent) {
  Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <HorizontalLayout height="40" tooltip="row">
        <Button name="a" width="60" tooltip="Close the window" />
        <Button name="b" width="60" />
      </HorizontalLayout>
      <Control />
    </VerticalLayout>)");
  struct Case {
    int x, y;
    const char* tip;
  } cases[] = {{30, 20, "Close the window"}, {90, 20, "row"}, {100, 70, ""}};
  for (const Case& c : cases) EXPECT_EQ(host_->View().TooltipAt(c.x, c.y), c.tip) << c.x << "," << c.y;
}

TEST_F(Render, AtTwiceTheScaleEveryPagePixelIsFourDevicePixels) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF"><Control height="10" /><HorizontalLayout height="10">
      <Control width="10" /><Control width="10" bkcolor="#FFFF0000" /><Control /></HorizontalLayout><Control /></VerticalLayout>)");
  host.SetScale(2);
  EXPECT_EQ(Count({0, 0, 400, 200}, kRed), 400);  // 10 × 10 page pixels
  EXPECT_EQ(host.Pixel(20, 20), kRed);
  EXPECT_EQ(host.Pixel(39, 39), kRed);
  EXPECT_EQ(host.Pixel(40, 40), kWhite);
}

TEST(SkinRender, MainPageDrawsAndItsControlsAnswerTheMouse) {
  package::SkinPackage skin;
  ASSERT_TRUE(skin.Open(testutil::SkinZipBytes()));
  uikit::Page page;
  ASSERT_TRUE(page.Load(skin, "InstallMainWnd.xml"));
  uikit::HeadlessHost host(page, &skin);
  std::vector<std::string> events;
  host.View().SetNotifyHandler([&](const uikit::Notify& n) { events.push_back(n.type + ":" + n.sender->GetName()); });
  page.FindControl("install_btn")->SetText("Install");
  page.FindControl("license_link")
      ->SetText("{f 1}{c #000000}I've read and agreed{/c}{/f} {f 1}{a}{u}{c #8372FF}Vexlor License Agreement{/c}{/u}{/a}{/f}");
  host.Render();
  EXPECT_EQ(host.View().Width(), 650);
  // The settings page is white around its controls.
  EXPECT_EQ(host.Pixel(5, 40), kWhite);
  EXPECT_EQ(host.Pixel(640, 540), kWhite);
  // Only the first tab of the main tab layout is laid out.
  EXPECT_FALSE(host.View().GetRect(page.FindControl("install_btn")).IsEmpty());
  EXPECT_TRUE(host.View().GetRect(page.FindControl("install_progress")).IsEmpty());
  EXPECT_TRUE(host.View().GetRect(page.FindControl("Downloader_id")).IsEmpty());
  uikit::Rect btn = host.View().GetRect(page.FindControl("install_btn"));
  EXPECT_EQ(btn.Width(), 200);
  EXPECT_EQ(btn.left, 225);  // centred by the stretched spacers beside it

  ASSERT_TRUE(host.ClickControl("install_btn"));
  ASSERT_TRUE(host.ClickControl("license_checkbox"));
  EXPECT_FALSE(uikit::IsSelected(*page.FindControl("license_checkbox")));
  std::vector<uikit::Rect> links = host.View().LinkRects(page.FindControl("license_link"));
  ASSERT_EQ(links.size(), 1u);
  host.Click((links[0].left + links[0].right) / 2, (links[0].top + links[0].bottom) / 2);
  EXPECT_EQ(events, (std::vector<std::string>{"click:install_btn", "click:license_checkbox",
                                              "selectchanged:license_checkbox", "link:license_link"}));
  // The licence panel: its text scrolls under the wheel (once it has slid in).
  uikit::ManualClock clock;
  host.View().SetClock(&clock);
  page.FindControl("set_layout")->SelectItem(0);
  host.Render();
  clock.Advance(uikit::PageView::kSlideMs);
  page.FindControl("license_text")->SetText(std::string(2000, 'x'));
  uikit::PageView::ScrollBar bar;
  ASSERT_TRUE(host.View().GetScrollBar(page.FindControl("license_text_layout")->GetParent(), bar));
  EXPECT_EQ(bar.max, 1590 - bar.page);
  uikit::Rect panel = host.View().GetRect(page.FindControl("license_text_layout")->GetParent());
  host.Wheel(panel.left + 50, panel.top + 50, 2);
  ASSERT_TRUE(host.View().GetScrollBar(page.FindControl("license_text_layout")->GetParent(), bar));
  EXPECT_GT(bar.pos, 0);
  std::string dir = testutil::MakeTempDir("uikit");
  EXPECT_TRUE(host.WritePng(dir + "/main.png"));
  EXPECT_GT(testutil::ReadAll(dir + "/main.png").size(), 1000u);
}

// The keyboard alone reaches every control that can be clicked, in reading order (a
// control floating at the top comes first though written last; a rich text's links are
// stops of their own; a disabled button is passed by), both ways round, and acts there.
TEST_F(Render, TabWalksTheClickableControlsInReadingOrderAndTheKeysActThere) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <Control height="20" />
      <HorizontalLayout height="40">
        <Option name="box" width="20" height="20" padding="0,10,4,0" normalimage="skin/box_off.png" selectedimage="skin/box_on.png" />
        <Text name="t" width="150" showhtml="true" text="{a}one{/a} and {a}two{/a}" />
        <Button name="set" width="60" text="Set" bkcolor="#FFFFFFFF" />
      </HorizontalLayout>
      <HorizontalLayout height="30">
        <Button name="off" width="60" text="Off" enabled="false" />
        <Edit name="e" width="100" text="abc" />
      </HorizontalLayout>
      <Button name="top" float="true" pos="250,2,290,16" text="x" />
    </VerticalLayout>)",
                    "size=\"300,100\"");
  std::vector<std::string> order;
  for (const auto& stop : host.View().FocusOrder())
    order.push_back(stop.control->GetName() + (stop.link >= 0 ? "#" + std::to_string(stop.link) : ""));
  EXPECT_EQ(order, (std::vector<std::string>{"top", "box", "t#0", "t#1", "set", "e"}));

  auto focused = [&] {
    const uikit::Control* c = host.View().FocusedControl();
    return c ? c->GetName() + (host.View().FocusedLink() >= 0 ? "#" + std::to_string(host.View().FocusedLink()) : "")
             : std::string();
  };
  std::vector<std::string> forth, back;
  for (int i = 0; i < 7; ++i) {
    host.Key(uikit::KeyTab);
    forth.push_back(focused());
  }
  for (int i = 0; i < 3; ++i) {
    host.Key(uikit::KeyTab, uikit::ModShift);
    back.push_back(focused());
  }
  EXPECT_EQ(forth, (std::vector<std::string>{"top", "box", "t#0", "t#1", "set", "e", "top"}));
  EXPECT_EQ(back, (std::vector<std::string>{"e", "set", "t#1"}));
  // Coming to the edit box selects its text, so what is typed replaces it.
  host.Key(uikit::KeyTab);
  host.Key(uikit::KeyTab);
  host.Type("new");
  EXPECT_EQ(page_.FindControl("e")->GetText(), "new");

  events_.clear();
  host.Key(uikit::KeyTab, uikit::ModShift);  // set
  host.Key(uikit::KeyReturn);
  host.Key(uikit::KeyTab, uikit::ModShift);  // t#1
  host.Key(uikit::KeyReturn);
  host.Key(uikit::KeyTab, uikit::ModShift);
  host.Key(uikit::KeyTab, uikit::ModShift);  // box
  host.Key(uikit::KeySpace);
  host.Key(uikit::KeyEscape);
  EXPECT_EQ(events_, (std::vector<std::string>{"click:set:0", "link:t:1", "click:box:0", "selectchanged:box:0",
                                               "escape:box:0"}));
  EXPECT_TRUE(uikit::IsSelected(*page_.FindControl("box")));
}

// The focus moved by the keyboard shows as a dashed frame inside the control; a click
// moves the focus without the frame.
TEST_F(Render, TheKeyboardFocusIsMarkedAndAClickTakesTheMarkAway) {
  auto& host = Show(R"(<HorizontalLayout bkcolor="#FFFFFFFF">
      <Button name="a" width="80" bkcolor="#FFFFFFFF" /><Button name="b" width="80" bkcolor="#FFFFFFFF" />
    </HorizontalLayout>)");
  const uikit::Rect a = RectOf("a"), b = RectOf("b");
  const uint32_t kMark = 0xFF333333;
  auto frame = [&](const uikit::Rect& r) {
    return Count({r.left, r.top + 1, r.right, r.top + 2}, kMark) + Count({r.left, r.bottom - 2, r.right, r.bottom - 1}, kMark);
  };
  EXPECT_EQ(frame(a), 0);
  host.Key(uikit::KeyTab);
  EXPECT_GT(frame(a), a.Width() / 3);  // dashes along both edges (their ends shaded)
  EXPECT_EQ(frame(b), 0);
  host.Key(uikit::KeyTab);
  EXPECT_EQ(frame(a), 0);
  EXPECT_GT(frame(b), b.Width() / 3);
  host.Click(a.left + 10, a.top + 10);
  EXPECT_EQ(host.View().FocusedControl(), page_.FindControl("a"));
  EXPECT_EQ(frame(a), 0);
  EXPECT_EQ(frame(b), 0);
}

// What assistive technology is told of a page: the shown controls with their roles (the
// layouts between them left out, a scrolling panel holding what it scrolls), each named
// by its text, its tooltip or the label that names it, in its state.
TEST_F(Render, TheAccessibleTreeHoldsTheShownControlsWithRolesNamesAndStates) {
  auto& host = Show(R"(<VerticalLayout bkcolor="#FFFFFFFF">
      <HorizontalLayout height="20">
        <Button name="close" width="20" tooltip="Close" />
        <Label text="{f 1}not markup{/f}" />
        <Label name="picture" width="20" bkimage="skin/box_on.png" />
      </HorizontalLayout>
      <HorizontalLayout height="20">
        <Option name="agree" width="20" selected="true" />
        <Text name="agree_text" labelfor="agree" showhtml="true" text="{b}I  agree{/b} to the {a}licence{/a}" />
      </HorizontalLayout>
      <HorizontalLayout height="20">
        <Label name="path_label" labelfor="path" text=" Path: " />
        <Edit name="path" text="/opt" enabled="false" />
        <Combo name="lang"><ListLabelElement text=" English" /><ListLabelElement text="Hidden" visible="false" /><ListLabelElement text=" Deutsch" /></Combo>
      </HorizontalLayout>
      <TabLayout height="20" selectedid="1"><Button name="gone" text="Gone" /><Progress name="bar" value="40" /></TabLayout>
      <VerticalLayout height="20" vscrollbar="true"><Label height="100" text="Long" /></VerticalLayout>
    </VerticalLayout>)",
                    "size=\"300,100\"");
  page_.FindControl("lang")->SelectItem(2);
  host.Key(uikit::KeyTab);
  host.Key(uikit::KeyTab);  // agree
  host.View().Layout();
  std::vector<std::string> seen;
  std::function<void(const std::vector<uikit::AccessibleNode>&, int)> walk =
      [&](const std::vector<uikit::AccessibleNode>& nodes, int depth) {
        for (const auto& n : nodes) {
          const uikit::AccessibleState s = uikit::StateOf(host.View(), n);
          std::string line = std::string(depth * 2, ' ') + uikit::RoleName(n.role) + " '" +
                             uikit::AccessibleName(page_, n) + "'";
          if (!s.enabled) line += " disabled";
          if (s.checked) line += " checked";
          if (s.selected) line += " selected";
          if (s.focused) line += " focused";
          if (!uikit::AccessibleText(n).empty()) line += " text '" + uikit::AccessibleText(n) + "'";
          seen.push_back(line);
          walk(n.children, depth + 1);
        }
      };
  walk(uikit::AccessibleTree(host.View()), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "push button 'Close'",
                      "label '{f 1}not markup{/f}' text '{f 1}not markup{/f}'",
                      "check box 'I agree to the licence' checked focused",
                      "label 'I agree to the licence' text 'I  agree to the licence'",
                      "  link 'licence' text 'licence'",
                      "label 'Path:' text ' Path: '",
                      "entry 'Path:' disabled text '/opt'",
                      "combo box ''",
                      "  list ''",
                      "    list item 'English'",
                      "    list item 'Deutsch' selected",
                      "progress bar ''",
                      "scroll pane ''",
                      "  label 'Long' text 'Long'",
                  }));
}

}  // namespace
