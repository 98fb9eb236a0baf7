// Images of a page: PNG entries of the skin package decoded once into cairo surfaces,
// images made at run time and registered under a name (ImageRegistry), and the kit's
// image attribute, either a bare name or a list of settings:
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

#include "uikit/CairoHandles.h"

namespace package {
class SkinPackage;
}

namespace uikit {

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

// Images made at run time (the progress carousel's pictures), each under a name that an
// image attribute gives as it gives a package entry. Names compare as entry names do
// (SkinPackage::NormalName); a registered name hides a package entry of that name. The
// registry holds one reference to each image, released when the name is registered
// again or unregistered and when the registry goes. A page owns one, shared by every
// view of it (Page::RuntimeImages), so the desktop window and the headless one show the
// same pictures. Used on the window's thread only, as drawing is.
class ImageRegistry {
 public:
  ImageRegistry() = default;
  ImageRegistry(const ImageRegistry&) = delete;
  ImageRegistry& operator=(const ImageRegistry&) = delete;

  // Takes a reference to the image (the caller keeps its own); a null image is refused.
  bool Register(const std::string& name, cairo_surface_t* image);
  // False when the name shows no image.
  bool Unregister(const std::string& name);
  // The image under the name, or null; the registry keeps its reference.
  cairo_surface_t* Find(const std::string& name) const;
  // Changes with every registration and unregistration of the name, 0 for a name never
  // registered: views compare it to redraw the controls showing the name.
  uint64_t Generation(const std::string& name) const;
  // True until the first registration: views then skip looking names up.
  bool Unused() const { return entries_.empty(); }

 private:
  struct Entry {
    OwnedSurface image;  // null once unregistered
    uint64_t generation = 0;
  };
  std::map<std::string, Entry> entries_;
  uint64_t changes_ = 0;
};

class ImageStore {
 public:
  // `registry`: the run-time images to draw alongside the package's (a page's); the
  // store makes its own when none is given.
  explicit ImageStore(const package::SkinPackage* package, std::shared_ptr<ImageRegistry> registry = nullptr);
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // The registered image of the name, else the decoded entry; null when the entry is
  // missing or neither a PNG nor a BMP (DecodeBmp). Entries are cached, failures too.
  cairo_surface_t* Get(const std::string& entry);

  ImageRegistry& Registry() const { return *registry_; }
  bool Register(const std::string& name, cairo_surface_t* image) { return registry_->Register(name, image); }
  bool Unregister(const std::string& name) { return registry_->Unregister(name); }

 private:
  const package::SkinPackage* package_;
  std::shared_ptr<ImageRegistry> registry_;
  std::map<std::string, OwnedSurface> cache_;
};

// An uncompressed Windows bitmap (1, 4, 8, 24 or 32 bits per pixel, either row order)
// as a cairo image, magenta (#FF00FF) made transparent; null when the bytes are not
// one, are truncated or describe an image over 16384 pixels a side.
OwnedSurface DecodeBmp(const std::string& bytes);

// Draws the image into `bounds` as the reference says. False when the image is missing.
bool DrawImage(cairo_t* cr, ImageStore& store, const ImageRef& ref, const Rect& bounds);
bool DrawImage(cairo_t* cr, ImageStore& store, const std::string& attribute, const Rect& bounds);

}  // namespace uikit
#include "uikit/CairoHandles.h"
