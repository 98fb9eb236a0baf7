// Wide and UTF-8 text, for the reporting.
#pragma once
#include <string>

namespace FuntionImpl {

// Wide (UTF-32 on Linux) and UTF-8 text. Invalid input becomes U+FFFD; empty gives empty.
std::string Utf8FromWide(const std::wstring& wide);
std::wstring WideFromUtf8(const std::string& utf8);
// Our texts are UTF-8 already: the narrow form passes through unchanged.
inline std::string Utf8FromWide(const std::string& text) { return text; }

}  // namespace FuntionImpl
