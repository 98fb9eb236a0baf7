// The language files' format texts ("%0.f%%", "Space available : %.1fGB") filled with one
// value. The formats come from the skin package, which a packer may replace, so they are
// never handed to printf as they are: only one conversion of the expected kind is filled
// in, "%%" becomes "%", and anything else stays as written.
#pragma once
#include <string>

namespace common {

namespace textformat {

// Fills the first floating conversion (%f, %F, %e, %E, %g, %G with flags, width and
// precision) with `value`.
std::string WithNumber(const std::string& format, double value);
// Fills the first "%s" with `text`.
std::string WithText(const std::string& format, const std::string& text);

}  // namespace textformat

}  // namespace common
