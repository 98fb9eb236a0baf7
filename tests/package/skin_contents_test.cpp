// The skin package as built: every page, image and language file the windows read is in
// it, the pages are readable by the kit with the controls the code looks up, the images
// have the sizes the pages draw them at, and the twenty language files carry the same
// texts under the same ids.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "package/SkinPackage.h"
#include "uikit/Control.h"
#include "uikit/Images.h"
#include "uikit/Markup.h"
#include "uikit/Page.h"
#include "uikit/RichText.h"

namespace {

// Index 0 must stay English: the wording test reads kLanguageFiles[0] as English and compares
// every later entry against it. The same names are read under both "language\\" and "language/".
const char* const kLanguageFiles[20] = {
    "language_english.xml",    "language_japanese.xml",  "language_chinese.xml",   "language_spanish.xml",
    "language_german.xml",     "language_french.xml",    "language_russian.xml",   "language_portuguese.xml",
    "language_arabic.xml",     "language_italiano.xml",  "language_chinesetrad.xml", "language_korean.xml",
    "language_nederland.xml",  "language_indonesian.xml", "language_turkish.xml",  "language_hindi.xml",
    "language_thai.xml",       "language_malay.xml",     "language_swedish.xml",   "language_czech.xml",
};

// The install page's ids in the order each language file must list them; rows are compared by
// position, so inserting or moving one here shifts every later comparison. These 23 plus the
// message page's 35 make the 58 the id test checks.
const std::vector<std::string> kInstallPageIds = {
    "select_language_text", "install_btn", "install_setting", "license_link", "browser_btn", "space_need",
    "space_free", "install_label", "install_path_text", "install_minbtn", "install_closebtn", "finish_label",
    "start_app", "agree_improvement", "extra_text", "text_fail_retry", "retry_btn", "text_fail_advice",
    "anima_text_1", "anima_text_2", "anima_text_3", "anima_text_4", "anima_text_5"};

// Ids are compared character for character with the files' Label names, so spellings here must be
// kept exactly as the files write them.
const std::vector<std::string> kMessagePageIds = {
    "ClickShortcutToLaunchText", "FinshDesText", "FinshQueText", "ReplaceDesText", "ReplaceQueText",
    "CancelDesText", "CancelQueText", "AppExistDesText", "AppExistQueText", "PathErrorDesText",
    "PathErrorQueText", "YesText", "NoText", "ReplaceText", "CancelText", "InstallRunTimeOutDesText",
    "InstallRunTimeOutQueText", "MD5FailDesText", "MD5FailQueText", "UrlFailDexText", "UrlFailQueText",
    "InternetFailDesText", "InternetFailQueText", "InternetTimeoutDesText", "InternetTimeoutQueText",
    "ConfirmText", "NoEnoughSpaceDesText", "OkButtonText", "NotSupportSystemDesText", "NoRunnerDesText",
    "RunnerLacksDesText", "ProxyAuthDesText", "ProxyAuthAgainDesText", "ProxyUserText", "ProxyPasswordText"};

// Texts that are empty in every language.
const std::set<std::string> kEmptyIds = {
    "anima_text_4", "anima_text_5", "FinshDesText", "FinshQueText", "CancelQueText", "AppExistQueText",
    "PathErrorQueText", "InstallRunTimeOutQueText", "MD5FailQueText", "UrlFailQueText",
    "InternetFailQueText", "InternetTimeoutQueText"};

// Each row holds at most 19 characters plus the terminator; "license_chinesetrad" fills a row
// exactly, so a longer name would not fit.
const char kLicenseControls[20][20] = {
    "license_english", "license_japanese", "license_chinese", "license_spanish", "license_german",
    "license_french", "license_russian", "license_portuguese", "license_arabic", "license_italiano",
    "license_chinesetrad", "license_korean", "license_nederlands", "license_indonesian", "license_turkish",
    "license_hindi", "license_thai", "license_malay", "license_swedish", "license_czech"};

// Each test gets a freshly opened copy of the built skin package in skin_.
class SkinContents : public ::testing::Test {
 protected:
  // A failed open stops the test before any body runs, so the bodies can read skin_ without
  // checking it.
  void SetUp() override { ASSERT_TRUE(skin_.Open(testutil::SkinZipBytes())); }

  // The language file's pages: page name -> (id, text) in document order.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> ReadLanguage(const std::string& file) {
    // Rows keep file order within each page; pages are keyed by their name attribute, so the map's
    // order is alphabetical rather than file order.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> pages;
    uikit::MarkupNode root;
    // A parse failure only records a failure; the root is then left as it was, and the child check
    // below turns that into an empty result.
    EXPECT_TRUE(uikit::LoadMarkup(skin_, "language\\" + file, root)) << file;
    // root layout -> language layout -> the two pages -> one Label per text
    if (root.children.size() != 1) {
      // Returning an empty map makes the callers' two-page assertion fail, instead of the rest of
      // the file being read from the wrong level.
      ADD_FAILURE() << file << ": one language layout expected";
      return pages;
    }
    for (const uikit::MarkupNode& page : root.children[0].children) {
      const std::string* name = page.Attribute("name");
      // A page without a name is filed under the empty string, so two unnamed pages would merge
      // their rows into one list.
      auto& rows = pages[name ? *name : std::string()];
      for (const uikit::MarkupNode& label : page.children) {
        EXPECT_EQ(label.name, "Label") << file;
        const std::string* id = label.Attribute("name");
        const std::string* text = label.Attribute("text");
        // A Label with no text gets a non-empty marker, so it fails the check that only kEmptyIds
        // are empty and never equals a real translation.
        rows.emplace_back(id ? *id : std::string(), text ? *text : std::string("<no text attribute>"));
      }
    }
    return pages;
  }

  // The same texts by id, both pages together.
  std::map<std::string, std::string> Texts(const std::string& file) {
    // Both pages are flattened into one map; should an id appear twice, the later row's text wins.
    std::map<std::string, std::string> t;
    for (const auto& page : ReadLanguage(file))
      for (const auto& row : page.second) t[row.first] = row.second;
    return t;
  }

  package::SkinPackage skin_;
};

// Counts non-overlapping matches by resuming after each one: Count("%0.f%%", "%") finds positions
// 0, 4 and 5 and returns 3. `what` must not be empty, since the search position would then never
// advance.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Each top-level page must load at its declared size and contain every control the code looks up
// by name.
TEST_F(SkinContents, EveryPageReadsWithTheKitAtItsSize) {
  struct PageCase {
    const char* entry;
    int width, height;
    std::vector<const char*> controls;
  } pages[] = {
      {"InstallMainWnd.xml", 650, 560,
       {"main_tablayout", "backgroudlayout", "minbtn", "closebtn", "text_product_name", "text_fail_retry",
        "page_layout", "install_btn", "license_checkbox", "license_link", "install_setting", "text_startshortcut",
        "start_app", "img_warning", "text_fail_advice", "set_layout", "license_text_layout", "license_text",
        "select_language_text", "language_combox", "install_path_text", "install_file_path_edit", "browser_btn",
        "space_need", "space_free", "agree_improvement_checkbox", "agree_improvement", "image_play",
        "image_play_option1", "image_play_option2", "image_play_option3", "install_progress", "install_label",
        "install_minbtn", "anima_text_1", "anima_text_5", "license_english", "license_czech", "Downloader_id"}},
      {"MessageBox.xml", 500, 190,
       {"minbtn", "closebtn", "iconimage", "msg_describe", "msg_question", "btn_yes", "btn_no"}},
      {"MessageBox_tall.xml", 500, 262,
       {"minbtn", "closebtn", "iconimage", "msg_describe", "msg_question", "btn_yes", "btn_no"}},
      {"MessageBox_proxy.xml", 500, 262,
       {"minbtn", "closebtn", "iconimage", "msg_describe", "btn_yes", "btn_no", "proxy_user_label", "proxy_user",
        "proxy_password_label", "proxy_password"}},
      {"MessageBox_down.xml", 452, 190,
       {"minbtn", "closebtn", "iconimage", "msg_describe", "msg_question", "btn_yes", "btn_no"}},
      {"transWnd.xml", 320, 320, {"foreImage", "version"}},
  };
  for (const PageCase& p : pages) {
    SCOPED_TRACE(p.entry);
    uikit::Page page;
    // An ASSERT inside the loop returns from the whole test, so a page that fails to load hides
    // any checks on the pages after it.
    ASSERT_TRUE(page.Load(skin_, p.entry));
    EXPECT_EQ(page.Width(), p.width);
    EXPECT_EQ(page.Height(), p.height);
    // Only presence is checked here; the attribute values are checked by the next test.
    for (const char* name : p.controls) EXPECT_NE(page.FindControl(name), nullptr) << name;
  }
  // The pages that other pages include are markup of their own.
  for (const char* entry : {"InstallSetting.xml", "InstallCustom.xml", "InstallFinished.xml", "InstallRunning.xml",
                            "License.xml", "scrollbar.xml", "configure/configure.xml"}) {
    // Included pages are only parsed as markup; no page is built from them and no control in them
    // is looked up.
    uikit::MarkupNode root;
    EXPECT_TRUE(uikit::LoadMarkup(skin_, entry, root)) << entry;
  }
}

// Values are compared as the exact strings GetAttribute returns, so "20" and "20px" differ and an
// expected "" means the attribute is absent or empty.
TEST_F(SkinContents, MainPageControlsHaveTheirSizesFontsAndStates) {
  uikit::Page page;
  ASSERT_TRUE(page.Load(skin_, "InstallMainWnd.xml"));
  struct Attr {
    const char* control;
    const char* attribute;
    const char* value;
  } attrs[] = {
      {"backgroudlayout", "height", "360"},       {"minbtn", "width", "20"},
      {"closebtn", "height", "20"},               {"install_btn", "width", "200"},
      {"install_btn", "height", "40"},            {"install_btn", "font", "0"},
      {"license_checkbox", "selected", "true"},   {"license_link", "width", "420"},
      {"install_setting", "font", "16"},          {"install_setting", "textcolor", "#FF8372FF"},
      {"text_startshortcut", "width", "590"},     {"text_startshortcut", "height", "100"},
      {"start_app", "width", "200"},              {"img_warning", "width", "24"},
      {"img_warning", "bkimage", "skin\\warning.png"}, {"text_fail_advice", "width", "560"},
      // The licence text has no width of its own: it takes what the scroll bar leaves.
      {"license_text_layout", "height", "1590"},  {"license_text", "width", ""},
      {"license_text", "font", "6"},              {"language_combox", "width", "300"},
      {"language_combox", "height", "28"},        {"language_combox", "font", "19"},
      {"language_combox", "dropboxsize", "300,300"}, {"install_file_path_edit", "width", "470"},
      {"browser_btn", "width", "110"},            {"space_need", "font", "8"},
      {"agree_improvement_checkbox", "selected", "true"}, {"image_play", "width", "648"},
      {"image_play", "height", "300"},            {"image_play_option1", "group", "image_play_option"},
      {"install_progress", "height", "6"},        {"install_progress", "max", "100"},
      {"install_minbtn", "width", "110"},         {"install_minbtn", "height", "28"},
      {"license_link", "padding", "0,0,10,0"},
  };
  for (const Attr& a : attrs) {
    uikit::Control* c = page.FindControl(a.control);
    ASSERT_NE(c, nullptr) << a.control;
    // A missing control stops the test here, before the later lookups that dereference
    // FindControl's result without checking it.
    EXPECT_EQ(c->GetAttribute(a.attribute), a.value) << a.control << " " << a.attribute;
  }
  EXPECT_EQ(page.FindControl("main_tablayout")->GetCurSel(), 0);
  EXPECT_EQ(page.FindControl("page_layout")->GetCurSel(), 0);
  // set_layout starts on its second child, while the other two tab layouts start on their first.
  EXPECT_EQ(page.FindControl("set_layout")->GetCurSel(), 1);
  for (const char* hidden : {"anima_text_1", "anima_text_5"}) EXPECT_FALSE(page.FindControl(hidden)->IsVisible());

  // The carousel dots: 6 × 6, 284 from the top, 10 apart.
  int lastRight = -1;
  for (const char* dot : {"image_play_option1", "image_play_option2", "image_play_option3"}) {
    // The four numbers are left, top, right and bottom, so a dot's width is pos[2] - pos[0].
    std::vector<int> pos = uikit::ParseIntList(page.FindControl(dot)->GetAttribute("pos"), 4);
    EXPECT_EQ(pos[2] - pos[0], 6) << dot;
    EXPECT_EQ(pos[1], 284) << dot;
    EXPECT_EQ(pos[3] - pos[1], 6) << dot;
    // lastRight starts at -1 so the first dot has no gap to check; for example, a first dot ending
    // at 300 puts the next dot's left edge at 310.
    if (lastRight >= 0) {
      EXPECT_EQ(pos[0] - lastRight, 10) << dot;
    }
    lastRight = pos[2];
  }

  // The twenty languages in the combo box: a leading blank, the last four hidden.
  uikit::Control* combo = page.FindControl("language_combox");
  // Asserting the count first makes indexing items 0 to 19 below safe.
  ASSERT_EQ(combo->GetCount(), 20);
  const char* first[] = {" English", " 日本語", " 简体中文"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(combo->GetItemAt(i)->GetText(), first[i]);
  EXPECT_EQ(combo->GetItemAt(15)->GetText(), " हिंदी");
  for (int i = 0; i < 20; ++i) {
    // Items 0 to 15 are visible and 16 to 19 hidden, so index 15, checked above, is the last
    // visible language.
    EXPECT_EQ(combo->GetItemAt(i)->IsVisible(), i < 16) << i;
    // Each item's text is its tooltip with one leading blank added.
    EXPECT_EQ(" " + combo->GetItemAt(i)->GetAttribute("tooltip"), combo->GetItemAt(i)->GetText()) << i;
  }
}

TEST_F(SkinContents, ImagesAreInThePackageAtTheirSizes) {
  struct Image {
    std::string entry;
    int width, height;
  };
  // Button strips are four times the control's drawn width; install_btn, drawn 200 wide, uses a
  // strip 800 wide.
  std::vector<Image> images = {
      {"skin/anima/1.png", 650, 300},         {"skin/anima/2.png", 650, 300},
      {"skin/anima/3.png", 650, 300},         {"skin/backgroud.png", 650, 360},
      {"skin/backgroud_complete.png", 650, 360}, {"skin/logo.png", 72, 72},
      {"skin/logo_running.png", 72, 72},      {"skin/waiting.png", 320, 320},
      {"skin/bg_setting.png", 650, 200},      {"skin/bg_message.png", 500, 190},
      {"skin/message_help.png", 40, 40},      {"skin/message_exclamation.png", 40, 40},
      {"skin/warning.png", 24, 24},           {"skin/btn_install.png", 4 * 200, 40},
      {"skin/btn_start_now.png", 4 * 200, 40}, {"skin/btn_browse.png", 4 * 110, 28},
      {"skin/btn_min.png", 4 * 110, 28},      {"skin/btn_yes.png", 4 * 110, 32},
      {"skin/btn_no.png", 4 * 110, 32},       {"skin/button_close.png", 4 * 20, 20},
      {"skin/button_min.png", 4 * 20, 20},    {"skin/checkbox_h.png", 20, 20},
      {"skin/checkbox_p.png", 20, 20},        {"skin/Combo_nor.png", 300, 28},
      {"skin/combo_over.png", 300, 28},       {"skin/OptionNormal.png", 6, 6},
      {"skin/OptionSelected.png", 6, 6},      {"skin/bkprogress.png", 590, 6},
      {"skin/progress.png", 590, 6},
  };
  // The bound is inclusive, so this adds 21 frames, bg00 to bg20; %02d writes frame 5 as "bg05".
  for (int i = 0; i <= 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "skin/gif/bg%02d.png", i);
    images.push_back({name, 160, 160});
  }
  uikit::ImageStore store(&skin_);
  for (const Image& img : images) {
    SCOPED_TRACE(img.entry);
    // A null surface means the entry is missing or could not be decoded; the ASSERT ends this test
    // at the first such image.
    cairo_surface_t* s = store.Get(img.entry);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(s), img.width);
    EXPECT_EQ(cairo_image_surface_get_height(s), img.height);
  }
  // The carousel has exactly three frames: counting stops at the first number missing.
  EXPECT_FALSE(skin_.Has("skin\\anima\\4.png"));
  EXPECT_FALSE(skin_.Has("skin/gif/bg21.png"));
}

// Reads a BMP's size and whether it is uncompressed 24-bit; false when it is not a BMP.
bool BmpInfo(const std::string& b, int& width, int& height) {
  // 54 bytes is the 14-byte file header plus the 40-byte info header, the least that holds every
  // field read below.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  // Fields are little-endian; each byte goes through uint8_t first so bytes at or above 0x80 do
  // not sign-extend.
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  // Width is at offset 18, height at 22 and the pixel-data start at 10; a size above INT_MAX turns
  // negative here and is refused below.
  width = static_cast<int>(u32(18));
  height = static_cast<int>(u32(22));
  uint32_t offset = u32(10);
  // Rows are padded to a multiple of 4 bytes: a width of 10 gives 30 bytes of pixels, rounded up
  // to 32.
  size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
  // Only the low byte of the bit-count field is read; compression must be zero, and a top-down
  // image, whose height is stored negative, is refused.
  return b[28] == 24 && u32(30) == 0 && width > 0 && height > 0 && offset + rowBytes * height <= b.size();
}

TEST_F(SkinContents, EveryImageThePagesNameIsThereAndHoldsTheirSourceRectangles) {
  std::string bmp;
  ASSERT_TRUE(skin_.Read("scrollbar.bmp", bmp));
  int bmpW = 0, bmpH = 0;
  ASSERT_TRUE(BmpInfo(bmp, bmpW, bmpH));
  // Magenta marks the transparent parts.
  EXPECT_NE(bmp.find(std::string("\xFF\x00\xFF", 3), 54), std::string::npos);

  uikit::ImageStore store(&skin_);
  // Image attributes are either a bare entry name or "file='...' source='l,t,r,b' ...";
  // scrollbar.xml writes them inside its Default values.
  const std::regex bare("(?:bkimage|normalimage|hotimage|pushedimage|disabledimage|selectedimage|foreimage)=\"([^\"=']+)\"");
  // The source group is optional; when it is absent, group 2 is empty and the rectangle check is
  // skipped.
  const std::regex listed("file='([^']+)'(?:\\s+source='([^']+)')?");
  int checked = 0;
  for (const char* entry : {"InstallSetting.xml", "InstallCustom.xml", "InstallFinished.xml", "InstallRunning.xml",
                            "MessageBox.xml", "MessageBox_down.xml", "MessageBox_tall.xml", "MessageBox_proxy.xml", "transWnd.xml",
                            "scrollbar.xml"}) {
    std::string text;
    ASSERT_TRUE(skin_.Read(entry, text)) << entry;
    std::vector<std::pair<std::string, std::string>> refs;
    for (std::sregex_iterator it(text.begin(), text.end(), bare), end; it != end; ++it) refs.emplace_back((*it)[1], "");
    for (std::sregex_iterator it(text.begin(), text.end(), listed), end; it != end; ++it)
      refs.emplace_back((*it)[1], (*it)[2]);
    for (const auto& ref : refs) {
      SCOPED_TRACE(std::string(entry) + ": " + ref.first);
      ASSERT_TRUE(skin_.Has(ref.first));
      // The BMP's size comes from its own header, since its references do not go through
      // ImageStore; NormalName makes either path separator compare equal.
      int w = bmpW, h = bmpH;
      if (package::SkinPackage::NormalName(ref.first) != "scrollbar.bmp") {
        cairo_surface_t* s = store.Get(ref.first);
        ASSERT_NE(s, nullptr);
        w = cairo_image_surface_get_width(s);
        h = cairo_image_surface_get_height(s);
      }
      if (!ref.second.empty()) {
        // A source rectangle is left, top, right and bottom; it must have positive width and
        // height and lie within the image.
        std::vector<int> r = uikit::ParseIntList(ref.second, 4);
        EXPECT_TRUE(r[0] >= 0 && r[1] >= 0 && r[0] < r[2] && r[1] < r[3] && r[2] <= w && r[3] <= h) << ref.second;
      }
      ++checked;
    }
  }
  // A floor on the number of references, so regexes that matched nothing would fail instead of
  // passing vacuously.
  EXPECT_GT(checked, 60);
}

TEST_F(SkinContents, EveryLanguageFileHasTheSameIdsInTheSameOrder) {
  std::set<std::string> languageNames;
  for (const char* file : kLanguageFiles) {
    SCOPED_TRACE(file);
    auto pages = ReadLanguage(file);
    // Exactly two pages, so the lookups by name below cannot silently create a third, empty one.
    ASSERT_EQ(pages.size(), 2u);
    const std::pair<const char*, const std::vector<std::string>*> expected[] = {{"install_page", &kInstallPageIds},
                                                                               {"message_page", &kMessagePageIds}};
    for (const auto& e : expected) {
      const auto& rows = pages[e.first];
      ASSERT_EQ(rows.size(), e.second->size()) << e.first;
      for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& id = rows[i].first;
        const std::string& text = rows[i].second;
        EXPECT_EQ(id, (*e.second)[i]);
        // A text is empty exactly when its id is in kEmptyIds, in every language; a translation
        // left blank, or one added to an empty id, fails here.
        EXPECT_EQ(text.empty(), kEmptyIds.count(id) == 1) << id << ": " << text;
      }
    }
    uikit::MarkupNode root;
    ASSERT_TRUE(uikit::LoadMarkup(skin_, std::string("language/") + file, root));
    // The language layout's name must differ in each file; the test just after the loop counts 20
    // distinct names.
    languageNames.insert(*root.children[0].Attribute("name"));
  }
  EXPECT_EQ(languageNames.size(), 20u);
  EXPECT_EQ(kInstallPageIds.size() + kMessagePageIds.size(), 58u);
}

// The formats the program fills in must carry exactly their one conversion, in every
// language: anything else would read an argument that is not there.
TEST_F(SkinContents, FormatsLinksAndTheProductNameHoldInEveryLanguage) {
  for (const char* file : kLanguageFiles) {
    SCOPED_TRACE(file);
    std::map<std::string, std::string> t = Texts(file);
    // "%0.f%%" holds three '%' of its own, so a total of 3 on the next line means no other
    // conversion is in the text.
    EXPECT_EQ(Count(t["install_label"], "%0.f%%"), 1u);
    EXPECT_EQ(Count(t["install_label"], "%"), 3u);
    EXPECT_EQ(Count(t["space_free"], "%.1f"), 1u);
    // space_free may hold only the single '%' of "%.1f".
    EXPECT_EQ(Count(t["space_free"], "%"), 1u);
    EXPECT_EQ(Count(t["space_need"], "%"), 0u);
    for (const auto& row : t) {
      if (row.first != "install_label" && row.first != "space_free") {
        // Every other text is shown as it stands and must hold no '%' at all.
        EXPECT_EQ(row.second.find('%'), std::string::npos) << row.first;
      }
    }
    // One link each: the licence link and the failure page's download link.
    EXPECT_EQ(uikit::ParseRichText(t["license_link"]).linkTargets.size(), 1u);
    EXPECT_EQ(uikit::ParseRichText(t["text_fail_advice"]).linkTargets.size(), 1u);
    for (const char* id : {"finish_label", "ClickShortcutToLaunchText", "ReplaceDesText", "AppExistDesText"})
      EXPECT_NE(t[id].find("Vexlor Screen Recorder"), std::string::npos) << id;
  }
}

TEST_F(SkinContents, EnglishHasItsExactWordingAndTheOthersAreTranslated) {
  // These ten are compared whole, so any markup, spacing or punctuation in them is part of the
  // expected text.
  std::map<std::string, std::string> en = Texts(kLanguageFiles[0]);
  const std::pair<const char*, const char*> wording[] = {
      {"select_language_text", "Select Language : "},
      {"license_link",
       "{f 1}{c #000000}I've read and agreed{/c}{/f} {f 1}{a}{u}{c #8372FF}Vexlor License Agreement{/c}{/u}{/a}{/f}"},
      {"install_label",
       "{f 4}{c #000000}Installing, please wait...{/c} {/f}{f 0}{c #8372FF}%0.f%%{/c}{/f}{f 4}{c #000000} "
       "completed.{/c}{/f}"},
      {"space_free", "Space available : %.1fGB"},
      {"retry_btn", "Try again"},
      {"text_fail_advice",
       "{f 19}{c #555555}The program installation failed, you can try to reinstall it again. Or directly download "
       "the {/c}{/f}{f 19}{a}{u}{c #8372FF}installation package file{/c}{/u}{/a}{/f}{f 19}{c #555555} and "
       "install it.{/c}{/f}"},
      // A full-width comma, and two blanks before "again", as the texts have always had.
      {"AppExistDesText",
       "{f 1}Vexlor Screen Recorder is running now. If you want to re-install it\xEF\xBC\x8C please close it "
       "firstly!{/c}{/f}"},
      {"InstallRunTimeOutDesText",
       "{f 1}It takes more time than expected to install it. As the installation file may be corrupt or "
       "missing, please install it  again!{/c}{/f}"},
      {"UrlFailDexText", "{f 1}Failed to connect to the server, please install it again{/c}{/f}"},
      {"YesText", "Yes"},
  };
  for (const auto& w : wording) EXPECT_EQ(en[w.first], w.second) << w.first;

  // Not English left in place: short words such as "OK" or "No" may be the same.
  for (int i = 1; i < 20; ++i) {
    std::map<std::string, std::string> t = Texts(kLanguageFiles[i]);
    int same = 0;
    for (const auto& row : t)
      if (!row.second.empty() && row.second == en[row.first]) ++same;
    EXPECT_LE(same, 3) << kLanguageFiles[i];
  }
}

TEST_F(SkinContents, EachLicenceIsInItsControlAndNamesTheProductAndItsMaker) {
  uikit::Page page;
  ASSERT_TRUE(page.Load(skin_, "License.xml"));
  std::set<std::string> texts;
  // Each row of the two-dimensional array decays to a const char* naming one control.
  for (const char* name : kLicenseControls) {
    uikit::Control* c = page.FindControl(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->GetClass(), "Text") << name;
    std::string plain = uikit::ParseRichText(c->GetText()).PlainText();
    // The size is in bytes, so for UTF-8 texts 800 bytes can be fewer than 800 characters.
    EXPECT_GT(plain.size(), 800u) << name;
    EXPECT_NE(plain.find("Vexlor Screen Recorder"), std::string::npos) << name;
    EXPECT_NE(plain.find("Quorvelane"), std::string::npos) << name;
    texts.insert(plain);
  }
  // Twenty distinct plain texts: no two controls carry the same licence.
  EXPECT_EQ(texts.size(), 20u);
}

}  // namespace
