// Wide and UTF-8 text conversions.
#include <gtest/gtest.h>

#include <string>

#include "system/TextConversion.h"

namespace {

using namespace FuntionImpl;

TEST(TextConversion, Utf8AndWide) {
  const std::wstring wide = L"Vexlor \u4E2D\u6587 \u00E9 \U0001F600";
  const std::string utf8 = "Vexlor \xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9 \xF0\x9F\x98\x80";
  EXPECT_EQ(Utf8FromWide(wide), utf8);
  EXPECT_EQ(WideFromUtf8(utf8), wide);
  EXPECT_EQ(Utf8FromWide(std::wstring()), "");
  EXPECT_EQ(WideFromUtf8(""), L"");
  EXPECT_EQ(Utf8FromWide(std::string("as is")), "as is");
  // Broken input becomes replacement characters and never swallows what follows.
  struct {
    std::string in;
    std::wstring out;
  } broken[] = {
      {"a\xFF" "b", L"a\uFFFD" L"b"},
      {"\xC0\xAF", L"\uFFFD"},               // overlong '/'
      {"\xE4\xB8", L"\uFFFD"},               // cut short at the end
      {"\xE4\xB8x", L"\uFFFDx"},             // cut short before a character
      {"\xED\xA0\x80", L"\uFFFD"},           // a surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD"},       // above U+10FFFF
  };
  for (const auto& b : broken) EXPECT_EQ(WideFromUtf8(b.in), b.out);
  EXPECT_EQ(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
