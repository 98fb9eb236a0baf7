/*
 * Turns image attributes into drawing. ParseImageRef reads an attribute into an ImageRef.
 * ImageStore::Get resolves its file name first through the shared ImageRegistry of run-time
 * images, then through a per-store cache of decoded package entries, BMP by its 'BM' signature and
 * PNG otherwise. DrawImage cuts the source rectangle into nine pieces and scales them into the
 * destination. Registry entries carry a generation that grows with each change, so views can tell
 * when to redraw.
 */
#include "uikit/Images.h"

#include <cstring>

#include "package/SkinPackage.h"
#include "uikit/Page.h"

namespace uikit {

namespace {

Rect RectOf(const std::string& list) {
  std::vector<int> v = ParseIntList(list, 4);
  return Rect{v[0], v[1], v[2], v[3]};
}

struct PngReader {
  const std::string* bytes;
  size_t pos;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<PngReader*>(closure);
  // A request past the end fails the whole read, because cairo's read callback must fill exactly
  // `length` bytes and has no way to return fewer.
  if (r->bytes->size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes->data() + r->pos, length);
  r->pos += length;
  return CAIRO_STATUS_SUCCESS;
}

// Draws the source part `s` of the image scaled into `d`.
void DrawPart(cairo_t* cr, cairo_surface_t* img, double sx, double sy, double sw, double sh, double dx,
              double dy, double dw, double dh, double alpha) {
  // Pieces shrink to zero or negative size when the corners exceed the source or destination;
  // skipping them avoids a division by zero in the scale and mirrored drawing.
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  // The piece as an image of its own, padded at its edges, so that a stretched piece
  // does not pull in pixels from its neighbours in the image.
  const OwnedSurface piece(cairo_surface_create_for_rectangle(img, sx, sy, sw, sh));
  cairo_save(cr);
  cairo_rectangle(cr, dx, dy, dw, dh);
  cairo_clip(cr);
  cairo_translate(cr, dx, dy);
  cairo_scale(cr, dw / sw, dh / sh);
  cairo_set_source_surface(cr, piece.get(), 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  // At 1:1 the nearest filter keeps pixels sharp; stretched pieces keep cairo's default smoothing.
  if (dw == sw && dh == sh) cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

uint32_t U16(const std::string& b, size_t at) {
  // Little-endian, as BMP header fields are stored.
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

}  // namespace

OwnedSurface DecodeBmp(const std::string& b) {
  // File header (14 bytes), then the bitmap header: the old 12-byte form (16-bit sizes)
  // or one of the 40-byte and longer forms.
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return nullptr;
  const uint32_t dataOffset = U32(b, 10), headerSize = U32(b, 14);
  int64_t width, height;
  uint32_t bpp, compression = 0, colorsUsed = 0;
  if (headerSize == 12) {
    width = U16(b, 18);
    height = U16(b, 20);
    bpp = U16(b, 24);
  } else if (headerSize >= 40 && headerSize <= 4096 && b.size() >= 14 + size_t{40}) {
    width = static_cast<int32_t>(U32(b, 18));
    height = static_cast<int32_t>(U32(b, 22));
    bpp = U16(b, 28);
    compression = U32(b, 30);
    colorsUsed = U32(b, 46);
  } else {
    return nullptr;
  }
  const bool topDown = height < 0;
  if (topDown) height = -height;
  // Uncompressed only (BI_RGB); the skin's images are small.
  if (compression != 0 || width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  // The 12-byte header's palette holds 3-byte BGR entries; the longer headers use 4 bytes with a
  // reserved one.
  const size_t paletteEntry = headerSize == 12 ? 3 : 4;
  const size_t paletteAt = 14 + size_t{headerSize};
  size_t paletteSize = 0;
  if (bpp <= 8) {
    // A colorsUsed of zero means a full palette, 256 entries at 8 bits; more entries than the
    // depth allows, or a palette past the end, is refused.
    paletteSize = colorsUsed ? colorsUsed : (1u << bpp);
    if (paletteSize > (1u << bpp) || paletteAt + paletteSize * paletteEntry > b.size()) return nullptr;
  }
  // Rows are padded to 4 bytes: a 10-pixel 24-bit row takes (240+31)/32*4 = 32 bytes.
  const size_t stride = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  // Dividing by the stride instead of multiplying by the height keeps this size check from
  // overflowing.
  if (dataOffset > b.size() || (b.size() - dataOffset) / stride < static_cast<size_t>(height)) return nullptr;

  OwnedSurface owned(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
  cairo_surface_t* img = owned.get();
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) return nullptr;
  // Cairo requires a flush before its pixel data is written directly, and mark_dirty afterwards.
  cairo_surface_flush(img);
  unsigned char* out = cairo_image_surface_get_data(img);
  const int outStride = cairo_image_surface_get_stride(img);
  const auto* in = reinterpret_cast<const unsigned char*>(b.data()) + dataOffset;
  for (int64_t y = 0; y < height; ++y) {
    // Bottom-up files store the last row first, so output row y reads file row height-1-y.
    const unsigned char* row = in + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
    auto* dst = reinterpret_cast<uint32_t*>(out + y * outStride);
    for (int64_t x = 0; x < width; ++x) {
      uint32_t rgb;  // 0xRRGGBB
      if (bpp == 24 || bpp == 32) {
        const unsigned char* p = row + x * (bpp / 8);
        rgb = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      } else {
        size_t bit = static_cast<size_t>(x) * bpp;
        // Pixels pack from the high bit: at 4 bits, x = 3 gives bit 12, byte 1, shift 8-4-4 = 0,
        // the low nibble.
        uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        // An index past a short palette falls back to entry 0 instead of reading beyond the
        // palette.
        if (index >= paletteSize) index = 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data()) + paletteAt + index * paletteEntry;
        rgb = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      }
      // Magenta is the kit's transparent colour in BMP images.
      dst[x] = rgb == 0xFF00FF ? 0 : 0xFF000000 | rgb;
    }
  }
  cairo_surface_mark_dirty(img);
  return owned;
}

// Without '=' the whole value is the file name; otherwise space-separated key=value pairs are read
// in order, and a later key overrides an earlier one.
bool ParseImageRef(const std::string& attribute, ImageRef& ref) {
  ref = ImageRef();
  if (attribute.find('=') == std::string::npos) {
    ref.file = attribute;
    return !ref.file.empty();
  }
  size_t i = 0, n = attribute.size();
  while (i < n) {
    while (i < n && (attribute[i] == ' ' || attribute[i] == '\t')) ++i;
    size_t eq = attribute.find('=', i);
    // Parsing stops at a pair without '=' or with '=' at the very end, keeping what was read
    // before.
    if (eq == std::string::npos || eq + 1 >= n) break;
    std::string key = attribute.substr(i, eq - i);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    char quote = attribute[eq + 1];
    std::string value;
    // Quoted values may hold spaces and end at the matching quote; unquoted ones end at the next
    // space.
    if (quote == '\'' || quote == '"') {
      size_t end = attribute.find(quote, eq + 2);
      if (end == std::string::npos) break;
      value = attribute.substr(eq + 2, end - eq - 2);
      i = end + 1;
    } else {
      size_t end = attribute.find(' ', eq + 1);
      if (end == std::string::npos) end = n;
      value = attribute.substr(eq + 1, end - eq - 1);
      i = end;
    }
    if (key == "file" || key == "res") {
      ref.file = value;
    } else if (key == "source") {
      ref.source = RectOf(value);
      ref.hasSource = true;
    } else if (key == "dest") {
      ref.dest = RectOf(value);
      ref.hasDest = true;
    } else if (key == "corner") {
      ref.corner = RectOf(value);
    } else if (key == "fade") {
      ref.fade = ParseIntList(value, 1)[0];
    }
  }
  return !ref.file.empty();
}

bool ImageRegistry::Register(const std::string& name, cairo_surface_t* image) {
  if (!image) return false;
  Entry& e = entries_[package::SkinPackage::NormalName(name)];
  // The reference is taken before the old one goes: it may be the same image.
  e.image.reset(cairo_surface_reference(image));
  // The counter is shared by all names, so every change gets a generation not used before by any
  // name.
  e.generation = ++changes_;
  return true;
}

bool ImageRegistry::Unregister(const std::string& name) {
  auto it = entries_.find(package::SkinPackage::NormalName(name));
  if (it == entries_.end() || !it->second.image) return false;
  // The entry stays with a new generation, so that what showed the image is redrawn.
  it->second.image.reset();
  it->second.generation = ++changes_;
  return true;
}

cairo_surface_t* ImageRegistry::Find(const std::string& name) const {
  if (entries_.empty()) return nullptr;
  auto it = entries_.find(package::SkinPackage::NormalName(name));
  return it == entries_.end() ? nullptr : it->second.image.get();
}

uint64_t ImageRegistry::Generation(const std::string& name) const {
  if (entries_.empty()) return 0;
  auto it = entries_.find(package::SkinPackage::NormalName(name));
  return it == entries_.end() ? 0 : it->second.generation;
}

ImageStore::ImageStore(const package::SkinPackage* package, std::shared_ptr<ImageRegistry> registry)
    : package_(package), registry_(registry ? std::move(registry) : std::make_shared<ImageRegistry>()) {}

cairo_surface_t* ImageStore::Get(const std::string& entry) {
  // Registered images are never put in the cache, so once a name is unregistered, the package
  // entry of that name is found again.
  if (cairo_surface_t* registered = registry_->Find(entry)) return registered;
  std::string key = package::SkinPackage::NormalName(entry);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second.get();
  OwnedSurface img;
  std::string bytes;
  if (package_ && package_->Read(entry, bytes) && bytes.compare(0, 2, "BM") == 0) {
    img = DecodeBmp(bytes);
  } else if (!bytes.empty()) {
    PngReader reader{&bytes, 0};
    img.reset(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
    if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS) img.reset();
  }
  cairo_surface_t* decoded = img.get();
  // A failed decode is stored as null too, so later calls return null without reading the package
  // again.
  cache_[key] = std::move(img);
  return decoded;
}

bool DrawImage(cairo_t* cr, ImageStore& store, const std::string& attribute, const Rect& bounds) {
  ImageRef ref;
  return ParseImageRef(attribute, ref) && DrawImage(cr, store, ref, bounds);
}

bool DrawImage(cairo_t* cr, ImageStore& store, const ImageRef& ref, const Rect& bounds) {
  cairo_surface_t* img = store.Get(ref.file);
  if (!img) return false;
  int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
  // Only the right and bottom of the source are cut to the image.
  Rect s = ref.hasSource ? ref.source : Rect{0, 0, iw, ih};
  s.right = std::min(s.right, iw);
  s.bottom = std::min(s.bottom, ih);
  if (s.IsEmpty()) return true;
  Rect d = bounds;
  if (ref.hasDest) {
    // dest is taken from the top-left of bounds and cut to bounds: bounds 100,50,300,90 with dest
    // 10,5,60,25 draws into 110,55,160,75.
    d = Rect{bounds.left + ref.dest.left, bounds.top + ref.dest.top, bounds.left + ref.dest.right,
             bounds.top + ref.dest.bottom};
    d.right = std::min(d.right, bounds.right);
    d.bottom = std::min(d.bottom, bounds.bottom);
  }
  if (d.IsEmpty()) return true;
  // A fade of 128 paints at alpha 128/255, about 0.5.
  double alpha = std::max(0, std::min(255, ref.fade)) / 255.0;
  const Rect& c = ref.corner;
  // Nine pieces: the corners keep their size, the edges stretch one way, the middle both.
  double sx[4] = {double(s.left), double(s.left + c.left), double(s.right - c.right), double(s.right)};
  double sy[4] = {double(s.top), double(s.top + c.top), double(s.bottom - c.bottom), double(s.bottom)};
  double dx[4] = {double(d.left), double(d.left + c.left), double(d.right - c.right), double(d.right)};
  double dy[4] = {double(d.top), double(d.top + c.top), double(d.bottom - c.bottom), double(d.bottom)};
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      DrawPart(cr, img, sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row], dx[col], dy[row],
               dx[col + 1] - dx[col], dy[row + 1] - dy[row], alpha);
  return true;
}

}  // namespace uikit
