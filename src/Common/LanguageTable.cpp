/*
 * Maps a language index from 0 to 19 to its language file and licence control through two parallel
 * tables, and to a hard-coded licence height. ReadPage loads that index's file from the language
 * folder and collects the named children of one page in file order. Text runs ReadPage afresh for
 * each lookup, so every call parses the file again.
 */
#include "Common/LanguageTable.h"

#include "uikit/Control.h"
#include "uikit/Page.h"

namespace common {

namespace language {

namespace {

// Both tables follow the same index order. A language added to one must go into the other at the
// same position, with kCount raised to match.
const char* const kFiles[kCount] = {
    "language_english.xml",    "language_japanese.xml", "language_chinese.xml",  "language_spanish.xml",
    "language_german.xml",     "language_french.xml",   "language_russian.xml",  "language_portuguese.xml",
    "language_arabic.xml",     "language_italiano.xml", "language_chinesetrad.xml", "language_korean.xml",
    "language_nederland.xml",  "language_indonesian.xml", "language_turkish.xml", "language_hindi.xml",
    "language_thai.xml",       "language_malay.xml",    "language_swedish.xml",  "language_czech.xml"};

const char* const kLicences[kCount] = {
    "english", "japanese", "chinese",     "spanish", "german",     "french",     "russian",
    "portuguese", "arabic", "italiano",   "chinesetrad", "korean", "nederlands", "indonesian",
    "turkish", "hindi",    "thai",        "malay",   "swedish",    "czech"};

}  // namespace

// Out-of-range indexes give an empty name, so ReadPage then asks for "language/" alone.
const char* FileName(int index) { return index >= 0 && index < kCount ? kFiles[index] : ""; }

std::string LicenceControl(int index) {
  return index >= 0 && index < kCount ? std::string("license_") + kLicences[index] : std::string();
}

int LicenceHeight(int index, int siteId) {
  switch (index) {
    case 0: case 13: case 14: case 15: return 1540;
    case 1: return 1490;
    case 2:
      // Sites that carry the longer Chinese licence.
      for (int site : {54, 93, 118, 127, 133, 290})
        if (siteId == site) return 2070;
      return 1265;
    case 3: return 1610;
    case 4: case 12: return 1655;
    case 5: case 17: case 18: case 19: return 1580;
    case 6: return 1615;
    case 7: return 1465;
    case 8: return 1365;
    case 9: return 1515;
    case 10: return 1265;
    case 11: case 16: return 1345;
    // Indexes outside 0-19 get 1935.
    default: return 1935;
  }
}

bool ReadPage(int index, const std::string& pageName, Entries& out) {
  out.clear();
  uikit::Page file;
  if (!file.Load(std::string("language/") + FileName(index))) return false;
  const uikit::Control* page = file.FindControl(pageName);
  if (!page) return false;
  for (int i = 0; i < page->GetCount(); ++i) {
    const uikit::Control* entry = page->GetItemAt(i);
    // Unnamed children are skipped; duplicate names are all kept in file order.
    if (!entry->GetName().empty()) out.emplace_back(entry->GetName(), entry->GetText());
  }
  return true;
}

std::string Text(int index, const std::string& pageName, const std::string& name) {
  Entries entries;
  // The result of ReadPage is not checked: a failed read leaves entries empty, which gives the
  // empty text. The first matching entry wins.
  ReadPage(index, pageName, entries);
  for (const auto& e : entries)
    if (e.first == name) return e.second;
  return std::string();
}

}  // namespace language

}  // namespace common
