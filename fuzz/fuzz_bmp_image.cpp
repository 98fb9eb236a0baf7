// Windows bitmaps from the skin package: any bytes decode to an image or to nothing.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "uikit/Images.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const uikit::OwnedSurface owned = uikit::DecodeBmp(bytes)) {
    cairo_surface_t* img = owned.get();
    // Every pixel is written: read them all.
    const unsigned char* p = cairo_image_surface_get_data(img);
    size_t n = static_cast<size_t>(cairo_image_surface_get_stride(img)) * cairo_image_surface_get_height(img);
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    (void)sum;
  }
  return 0;
}
