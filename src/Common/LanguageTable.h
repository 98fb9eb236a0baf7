// The twenty program languages by their index (0-19): language files, licence controls,
// licence heights, and the texts of a page of a language file.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace common {

namespace language {

constexpr int kCount = 20;

// "language_english.xml" ...; empty outside 0-19, where every text is empty.
const char* FileName(int index);
// "license_english" ...; empty outside 0-19.
std::string LicenceControl(int index);
// The fixed height of the licence layout that fits the licence of the language.
int LicenceHeight(int index, int siteId);

using Entries = std::vector<std::pair<std::string, std::string>>;
// The entries (name, text) of the page `pageName` of the language file of `index` in
// the process-wide package, in file order. False when the file or the page is missing.
bool ReadPage(int index, const std::string& pageName, Entries& out);
// One text of a page; empty when the file, the page or the entry is missing.
std::string Text(int index, const std::string& pageName, const std::string& name);

}  // namespace language

}  // namespace common
