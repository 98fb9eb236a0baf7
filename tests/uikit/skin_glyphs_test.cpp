// Every text of the skin, in all twenty languages, draws with the fonts the main page
// names (as the kit maps them onto installed families) without a missing glyph, and the
// button texts fit their buttons, which keep one line.
#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "package/SkinPackage.h"
#include "uikit/Fonts.h"
#include "uikit/Markup.h"
#include "uikit/Page.h"
#include "uikit/RichText.h"

namespace {

// Texts without their own font tag take the font of the control they go to; font 1 is
// the one most of them carry.
const int kDefaultFont = 1;

class Glyphs {
 public:
  explicit Glyphs(const uikit::Page& page)
      : page_(page),
        surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)),
        cr_(cairo_create(surface_.get())) {}

  // Width in pixels of a plain text in the font of that index.
  int Width(const std::string& text, int font) {
    const uikit::FontInfo* f = page_.GetFont(font);
    if (!f) return -1;
    PangoRectangle logical;
    pango_layout_get_pixel_extents(Layout(text, *f).get(), nullptr, &logical);
    return logical.width;
  }

  // Missing glyphs of a text in the kit's markup, each run in its own font.
  int Missing(const std::string& markup, int controlFont) {
    int missing = 0;
    for (const uikit::TextRun& run : uikit::ParseRichText(markup).runs) {
      if (run.text.empty()) continue;
      const uikit::FontInfo* f = page_.GetFont(run.font >= 0 ? run.font : controlFont);
      if (!f) {
        ADD_FAILURE() << "no font " << run.font;
        continue;
      }
      missing += pango_layout_get_unknown_glyphs_count(Layout(run.text, *f).get());
    }
    return missing;
  }

 private:
  uikit::OwnedLayout Layout(const std::string& text, const uikit::FontInfo& font) {
    uikit::OwnedLayout l(pango_cairo_create_layout(cr_.get()));
    pango_layout_set_font_description(l.get(), uikit::NewFontDescription(font).get());
    pango_layout_set_text(l.get(), text.c_str(), static_cast<int>(text.size()));
    return l;
  }

  const uikit::Page& page_;
  uikit::OwnedSurface surface_;
  uikit::OwnedCairo cr_;
};

TEST(SkinGlyphs, EveryLanguageTextLicenceAndLanguageNameDraws) {
  package::SkinPackage skin;
  ASSERT_TRUE(skin.Open(testutil::SkinZipBytes()));
  uikit::Page page;
  ASSERT_TRUE(page.Load(skin, "InstallMainWnd.xml"));
  Glyphs glyphs(page);

  int texts = 0;
  for (const std::string& name : skin.Names()) {
    if (name.rfind("language/", 0) != 0) continue;
    uikit::MarkupNode root;
    ASSERT_TRUE(uikit::LoadMarkup(skin, name, root)) << name;
    std::vector<const uikit::MarkupNode*> stack{&root};
    while (!stack.empty()) {
      const uikit::MarkupNode* n = stack.back();
      stack.pop_back();
      if (const std::string* text = n->Attribute("text")) {
        EXPECT_EQ(glyphs.Missing(*text, kDefaultFont), 0) << name << ": " << *text;
        ++texts;
      }
      for (const uikit::MarkupNode& c : n->children) stack.push_back(&c);
    }
  }
  EXPECT_EQ(texts, 20 * 58);

  // The licences in the licence panel's font, the language names in the combo box's.
  const char* const licences[] = {"license_english", "license_japanese", "license_chinese", "license_arabic",
                                  "license_korean", "license_hindi", "license_thai", "license_russian",
                                  "license_czech", "license_turkish"};
  for (const char* name : licences) {
    uikit::Control* c = page.FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(glyphs.Missing(c->GetText(), 6), 0) << name;
  }
  uikit::Control* combo = page.FindControl("language_combox");
  ASSERT_NE(combo, nullptr);
  for (int i = 0; i < combo->GetCount(); ++i)
    EXPECT_EQ(glyphs.Missing(combo->GetItemAt(i)->GetText(), 19), 0) << combo->GetItemAt(i)->GetText();
}

// The texts of one language file by id.
std::map<std::string, std::string> LanguageTexts(const package::SkinPackage& skin, const std::string& entry) {
  std::map<std::string, std::string> texts;
  uikit::MarkupNode root;
  if (!uikit::LoadMarkup(skin, entry, root)) return texts;
  std::vector<const uikit::MarkupNode*> stack{&root};
  while (!stack.empty()) {
    const uikit::MarkupNode* n = stack.back();
    stack.pop_back();
    const std::string* id = n->Attribute("name");
    const std::string* text = n->Attribute("text");
    if (id && text) texts[*id] = *text;
    for (const uikit::MarkupNode& c : n->children) stack.push_back(&c);
  }
  return texts;
}

TEST(SkinGlyphs, ButtonTextsFitTheirButtonsInEveryLanguage) {
  package::SkinPackage skin;
  ASSERT_TRUE(skin.Open(testutil::SkinZipBytes()));
  uikit::Page main, box;
  ASSERT_TRUE(main.Load(skin, "InstallMainWnd.xml"));
  ASSERT_TRUE(box.Load(skin, "MessageBox.xml"));
  // Text id -> the page and button that shows it.
  struct Fit {
    const char* id;
    const uikit::Page* page;
    const char* button;
  } fits[] = {
      {"install_btn", &main, "install_btn"},   {"install_setting", &main, "install_setting"},
      {"browser_btn", &main, "browser_btn"},   {"install_minbtn", &main, "install_minbtn"},
      {"start_app", &main, "start_app"},       {"retry_btn", &main, "start_app"},
      {"YesText", &box, "btn_yes"},            {"NoText", &box, "btn_no"},
      {"ReplaceText", &box, "btn_yes"},        {"CancelText", &box, "btn_no"},
      {"ConfirmText", &box, "btn_yes"},        {"OkButtonText", &box, "btn_yes"},
  };
  int measured = 0;
  for (const std::string& name : skin.Names()) {
    if (name.rfind("language/", 0) != 0) continue;
    std::map<std::string, std::string> texts = LanguageTexts(skin, name);
    ASSERT_FALSE(texts.empty()) << name;
    for (const Fit& f : fits) {
      uikit::Control* button = f.page->FindControl(f.button);
      ASSERT_NE(button, nullptr) << f.button;
      Glyphs glyphs(*f.page);
      int width = glyphs.Width(uikit::ParseRichText(texts[f.id]).PlainText(), std::stoi(button->GetAttribute("font")));
      // A few pixels of the button's frame stay clear on each side.
      EXPECT_LE(width, std::stoi(button->GetAttribute("width")) - 8) << name << ": " << f.id << " = " << texts[f.id];
      ++measured;
    }
  }
  EXPECT_EQ(measured, 20 * 12);
}

}  // namespace
