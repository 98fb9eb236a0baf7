// The language files' format texts filled with a number and with a text: any format a
// replaced skin package may carry must give a text, never a crash or a read of
// arguments that were not passed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/TextFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string format = input.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
  for (double value : {0.0, -1.5, 1e308, double(NAN), double(INFINITY)})
    common::textformat::WithNumber(format, value);
  common::textformat::WithText(format, text);
  return 0;
}
