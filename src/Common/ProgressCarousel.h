// The product carousel of the progress page: frames "skin\anima\%d.png" with their
// captions drawn on, a strip of all frames (and frame 1 once more at its end) from which
// each step of a slide is cut, and those step pictures cached by name. Its pictures are
// the page's run-time images under those names (Page::RuntimeImages), so an image
// attribute of the page can show them; they stay registered while the carousel lives.
#pragma once
#include <cairo.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "uikit/Images.h"
#include "uikit/Page.h"

namespace common {

class ProgressCarousel {
 public:
  static constexpr int kSteps = 25;
  static constexpr int kStepMs = 50;
  static constexpr int kIntervalMs = 7000;
  static constexpr int kMaxFrames = 5;

  // "skin\anima\%d.png": frame i in the package.
  static std::string FramePath(int i);
  // Frames of the process-wide package: 1, 2, ... up to the first missing number.
  static int CountFrames();

  // `page` holds the caption labels "anima_text_%d" and "anima_text_extra_%d" and
  // receives the pictures.
  ProgressCarousel(const uikit::Rect& rect, int frames, int width, int height, const uikit::Page& page,
                   int softwareId, int languageIndex);
  ~ProgressCarousel();
  ProgressCarousel(const ProgressCarousel&) = delete;
  ProgressCarousel& operator=(const ProgressCarousel&) = delete;

  // Captions every frame and builds "FirstFrame" and "Merge".
  void Prepare();

  // The start and end offsets in the strip of a slide from frame a to frame b; false
  // when there is no slide (disabled, one frame, a == b, or a frame outside 1-5).
  bool SlideOffsets(int a, int b, int& start, int& end) const;
  // The strip offset of step k (1-25) between the offsets.
  static int StepOffset(int start, int end, int step);
  // "%02d%02d" of the transition code (a * 10 + b) and the step: "1201" ... "1225".
  static std::string StepName(int a, int b, int step);
  // The picture of a step, made from the strip the first time and cached; null when
  // there is no slide.
  cairo_surface_t* StepPicture(int a, int b, int step);

  // A slide shown step by step: BeginSlide, then NextStep every 50 ms until it gives
  // null. False when there is no slide between the frames.
  bool BeginSlide(int a, int b);
  cairo_surface_t* NextStep();
  bool Sliding() const { return slideStep_ > 0; }
  // The picture on screen in the carousel's place: the last step shown, or null when
  // the frame shows as it is; and its name.
  cairo_surface_t* Shown() const { return shown_; }
  const std::string& ShownName() const { return shownName_; }

  // "FirstFrame", "Merge" or a step picture; null when not made.
  cairo_surface_t* Image(const std::string& name) const;
  size_t ImageCount() const { return names_.size(); }
  const std::vector<std::string>& Captions() const { return captions_; }
  const uikit::Rect& Rect() const { return rect_; }
  int Frames() const { return frames_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  // The caption font family for the language index.
  static const char* CaptionFamily(int languageIndex);
  // The caption's first "{n}" as a line break.
  static std::string CaptionText(const std::string& caption);

 private:
  void DrawCaptions(cairo_surface_t* frame, int index);
  void Register(const std::string& name, uikit::OwnedSurface image);

  uikit::Rect rect_;
  int frames_, width_, height_;
  int softwareId_, languageIndex_;
  bool enabled_ = true;
  int slideFrom_ = 0, slideTo_ = 0, slideStep_ = 0;
  cairo_surface_t* shown_ = nullptr;
  std::string shownName_;
  std::vector<std::string> captions_, extraCaptions_;
  std::shared_ptr<uikit::ImageRegistry> images_;  // the page's
  std::set<std::string> names_;                    // those registered there
  uikit::ImageStore store_;
};

}  // namespace common
