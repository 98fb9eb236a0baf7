// Small text readings shared by the settings, markup and configuration readers.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Leading-integer reading: optional blanks, optional sign, decimal digits; 0 when there
// are none. Saturates on overflow.
long long LeadingInteger(const std::string& text);

// The same reading saturated to a 32-bit int.
int LeadingInt32(const std::string& text);

// ASCII lower case (names that compare without regard to case, as on Windows).
std::string AsciiLower(std::string text);

// An environment variable's value, empty when unset.
std::string EnvText(const char* name);

// The text without the white space (the C locale's: blank, tab, line ends, form and
// vertical tab) at either end.
std::string Trim(const std::string& text);

// Bytes as lower-case hexadecimal, two digits each (digests as their files and logs write them).
std::string LowerHex(const unsigned char* bytes, size_t count);

}  // namespace platform
