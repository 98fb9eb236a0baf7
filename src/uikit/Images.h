// Images of a page: PNG entries of the skin package decoded once into cairo surfaces,
// and the kit's image attribute, either a bare entry name or a list of settings:
//
//   file='skin\btn.png' source='0,0,200,40' dest='0,0,200,40' corner='4,4,4,4' fade='128'
//
// source: the part of the image to draw; dest: where, relative to the control; corner:
// the borders of the source that keep their size while the middle stretches.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace uikit {

class SkinPackage;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct ImageRef {
  std::string file;
  bool hasSource = false, hasDest = false;
  Rect source, dest, corner;
  int fade = 255;
};

// False when the attribute names no file.
bool ParseImageRef(const std::string& attribute, ImageRef& ref);

class ImageStore {
 public:
  explicit ImageStore(const SkinPackage* package) : package_(package) {}
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // The decoded image; null when the entry is missing or neither a PNG nor a BMP
  // (DecodeBmp). Cached, failures too.
  cairo_surface_t* Get(const std::string& entry);

 private:
  const SkinPackage* package_;
  std::map<std::string, cairo_surface_t*> cache_;
};

// An uncompressed Windows bitmap (1, 4, 8, 24 or 32 bits per pixel, either row order)
// as a cairo image, magenta (#FF00FF) made transparent; null when the bytes are not
// one, are truncated or describe an image over 16384 pixels a side.
cairo_surface_t* DecodeBmp(const std::string& bytes);

// Draws the image into `bounds` as the reference says. False when the image is missing.
bool DrawImage(cairo_t* cr, ImageStore& store, const ImageRef& ref, const Rect& bounds);
bool DrawImage(cairo_t* cr, ImageStore& store, const std::string& attribute, const Rect& bounds);

}  // namespace uikit
