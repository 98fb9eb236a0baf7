/*
 * Builds the progress page's carousel pictures with cairo and pango. Prepare copies each packaged
 * frame, draws its captions on it and lays the frames side by side in one strip, with frame 1
 * repeated after the last. It registers the strip and frame 1 in the page's image registry. A
 * slide is a series of 25 crops of that strip between two frame offsets: BeginSlide sets the pair,
 * and each NextStep cuts, caches and returns the next crop. Every registered name is kept in
 * names_, so Image answers only for the carousel's own pictures and the destructor unregisters
 * them.
 */
#include "Common/ProgressCarousel.h"

#include <pango/pangocairo.h>

#include <cstdio>

#include "package/SkinPackage.h"
#include "uikit/Control.h"
#include "uikit/Fonts.h"

namespace common {

namespace {

// Lays the text out at 11 points in a w by h box, centred horizontally and ending in an ellipsis
// when it does not fit. With centreVertically the top moves down by half the unused height: h 65
// and a 25-pixel-high layout start 20 pixels below y.
void DrawText(cairo_t* cr, const std::string& text, const char* family, bool bold, double x, double y,
              double w, double h, bool centreVertically) {
  const uikit::OwnedLayout owned(pango_cairo_create_layout(cr));
  const uikit::OwnedFontDescription ownedDesc(pango_font_description_new());
  PangoLayout* layout = owned.get();
  PangoFontDescription* desc = ownedDesc.get();
  // The kit's installed stand-in for the Windows face, with the families that cover
  // every language's script after it.
  pango_font_description_set_family(desc, uikit::MapFaceName(family).c_str());
  pango_font_description_set_size(desc, 11 * PANGO_SCALE);
  pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_width(layout, static_cast<int>(w * PANGO_SCALE));
  pango_layout_set_height(layout, static_cast<int>(h * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  pango_layout_set_text(layout, text.c_str(), -1);
  int tw = 0, th = 0;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_move_to(cr, x, centreVertically ? y + (h - th) / 2 : y);
  pango_cairo_show_layout(cr, layout);
}

}  // namespace

std::string ProgressCarousel::FramePath(int i) {
  char name[48];
  std::snprintf(name, sizeof name, "skin\\anima\\%d.png", i);
  return name;
}

// A gap ends the count: files 1, 2 and 4 give 2.
int ProgressCarousel::CountFrames() {
  uikit::ImageStore store(&package::SkinPackage::Process());
  int n = 0;
  while (store.Get(FramePath(n + 1))) ++n;
  return n;
}

ProgressCarousel::ProgressCarousel(const uikit::Rect& rect, int frames, int width, int height,
                                   const uikit::Page& page, int softwareId, int languageIndex)
    : rect_(rect), frames_(frames), width_(width), height_(height), softwareId_(softwareId),
      languageIndex_(languageIndex), images_(page.RuntimeImages()), store_(&package::SkinPackage::Process()) {
  // Numbers are read upward until neither label exists. A number with only one label keeps an
  // empty string in the other list, so both lists stay aligned by frame.
  for (int i = 1;; ++i) {
    const uikit::Control* text = page.FindControl("anima_text_" + std::to_string(i));
    const uikit::Control* extra = page.FindControl("anima_text_extra_" + std::to_string(i));
    if (!text && !extra) break;
    captions_.push_back(text ? text->GetText() : std::string());
    extraCaptions_.push_back(extra ? extra->GetText() : std::string());
  }
}

ProgressCarousel::~ProgressCarousel() {
  for (const std::string& name : names_) images_->Unregister(name);
}

// Index 1, 3-9 and 11 have their own families; every other index, out-of-range ones included, gets
// Microsoft YaHei.
const char* ProgressCarousel::CaptionFamily(int languageIndex) {
  if (languageIndex == 1) return "Meiryo UI";
  if (languageIndex >= 3 && languageIndex <= 9) return "Times New Roman";
  if (languageIndex == 11) return "batang";
  return "Microsoft YaHei";
}

std::string ProgressCarousel::CaptionText(const std::string& caption) {
  std::string text = caption;
  size_t at = text.find("{n}");
  // Only the first marker is replaced: "a{n}b{n}c" keeps its second "{n}".
  if (at != std::string::npos) text.replace(at, 3, "\n");
  return text;
}

void ProgressCarousel::Register(const std::string& name, uikit::OwnedSurface image) {
  names_.insert(name);
  images_->Register(name, image.get());  // the page's registry takes a reference of its own
}

cairo_surface_t* ProgressCarousel::Image(const std::string& name) const {
  // Names that others registered on the same page give null here, even when the registry holds
  // them.
  return names_.count(name) ? images_->Find(name) : nullptr;
}

void ProgressCarousel::DrawCaptions(cairo_surface_t* frame, int index) {
  const uikit::OwnedCairo owned(cairo_create(frame));
  cairo_t* cr = owned.get();
  if (softwareId_ == 10)
    cairo_set_source_rgb(cr, 1, 1, 1);
  else
    cairo_set_source_rgb(cr, 0x4A / 255.0, 0x4A / 255.0, 0x4A / 255.0);
  const char* family = CaptionFamily(languageIndex_);
  // index is 1-based; index 0 wraps to the largest size_t and fails both bounds checks, so nothing
  // is drawn.
  const size_t i = static_cast<size_t>(index - 1);
  if (i < captions_.size() && !captions_[i].empty())
    DrawText(cr, CaptionText(captions_[i]), family, true, 30, 40, width_ - 60, 100, false);
  if (i < extraCaptions_.size() && !extraCaptions_[i].empty())
    DrawText(cr, extraCaptions_[i], family, false, 194, 40, 178, 65, true);
}

void ProgressCarousel::Prepare() {
  // The copy of frame 1 goes after the last frame when the count is 2 to 5, otherwise at slot 3.
  // With 4 frames and width 400 the strip is 2000 pixels wide.
  const int copyAt = frames_ >= 2 && frames_ <= kMaxFrames ? frames_ : 3;
  uikit::OwnedSurface strip(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (copyAt + 1) * width_, height_));
  {
    const uikit::OwnedCairo cr(cairo_create(strip.get()));
    // The loop follows the package, not frames_: it stops at the first missing file.
    for (int i = 1;; ++i) {
      cairo_surface_t* source = store_.Get(FramePath(i));
      if (!source) break;
      // Each frame is copied onto a surface of the carousel's size before captions go on, so the
      // packaged image stays unmarked and a larger source is cropped.
      uikit::OwnedSurface frame(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
      {
        const uikit::OwnedCairo fcr(cairo_create(frame.get()));
        cairo_set_source_surface(fcr.get(), source, 0, 0);
        cairo_paint(fcr.get());
      }
      DrawCaptions(frame.get(), i);
      cairo_set_source_surface(cr.get(), frame.get(), (i - 1) * width_, 0);
      cairo_paint(cr.get());
      // Frame 1 is painted again at copyAt * width, so a slide from the last frame to the first
      // scrolls on to the right.
      if (i == 1) {
        cairo_set_source_surface(cr.get(), frame.get(), copyAt * width_, 0);
        cairo_paint(cr.get());
        Register("FirstFrame", std::move(frame));
      }
    }
  }
  // The strip's context was destroyed at the end of the block above, so all drawing into it is
  // done before it is registered.
  Register("Merge", std::move(strip));
}

bool ProgressCarousel::SlideOffsets(int a, int b, int& start, int& end) const {
  if (!enabled_ || frames_ == 1 || a == b || a < 1 || a > kMaxFrames || b < 1 || b > kMaxFrames)
    return false;
  // With width 400, a slide from 2 to 3 runs from 400 to 800; with 3 frames, a slide from 3 to 1
  // runs from 800 to 1200.
  start = (a - 1) * width_;
  end = (b - 1) * width_;
  // The last frame slides on into the copy of frame 1; with four or five frames the way
  // back from frame 1 to the last starts from that copy.
  if (a == frames_ && b == 1) end = frames_ * width_;
  if (a == 1 && b == frames_ && (frames_ == 4 || frames_ == 5)) start = frames_ * width_;
  return true;
}

int ProgressCarousel::StepOffset(int start, int end, int step) {
  // Division comes before the multiply, so each step moves a whole (end - start) / 25 pixels. A
  // distance of 400 moves 16 per step and reaches the end at step 25; a distance of 410 also moves
  // 16, ending 400 past the start.
  return end > start ? start + (end - start) / kSteps * step : start - (start - end) / kSteps * step;
}

std::string ProgressCarousel::StepName(int a, int b, int step) {
  char name[16];
  // A slide from 1 to 2 at step 7 gives "1207"; a slide from 5 to 1 at step 25 gives "5125".
  std::snprintf(name, sizeof name, "%02d%02d", a * 10 + b, step);
  return name;
}

cairo_surface_t* ProgressCarousel::StepPicture(int a, int b, int step) {
  int start = 0, end = 0;
  if (step < 1 || step > kSteps || !SlideOffsets(a, b, start, end)) return nullptr;
  const std::string name = StepName(a, b, step);
  // A cached step is returned as it was first cut.
  if (cairo_surface_t* cached = Image(name)) return cached;
  cairo_surface_t* strip = Image("Merge");
  uikit::OwnedSurface picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
  // Without a strip (before Prepare) the picture stays cairo's blank, transparent surface and is
  // still cached.
  if (strip) {
    const uikit::OwnedCairo cr(cairo_create(picture.get()));
    // Shifting the strip left by the step's offset fills the picture with the window at that
    // offset.
    cairo_set_source_surface(cr.get(), strip, -StepOffset(start, end, step), 0);
    cairo_paint(cr.get());
  }
  Register(name, std::move(picture));
  // The page's registry keeps the picture under its name.
  return Image(name);
}

bool ProgressCarousel::BeginSlide(int a, int b) {
  int start = 0, end = 0;
  if (!SlideOffsets(a, b, start, end)) return false;
  slideFrom_ = a;
  slideTo_ = b;
  slideStep_ = 1;
  return true;
}

cairo_surface_t* ProgressCarousel::NextStep() {
  // Past step 25, or before any BeginSlide, the step is reset to 0 so Sliding turns false; shown_
  // keeps the last picture.
  if (slideStep_ < 1 || slideStep_ > kSteps) {
    slideStep_ = 0;
    return nullptr;
  }
  shownName_ = StepName(slideFrom_, slideTo_, slideStep_);
  shown_ = StepPicture(slideFrom_, slideTo_, slideStep_++);
  return shown_;
}

}  // namespace common
