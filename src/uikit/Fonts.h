// Fonts of a page on Linux. The skin names Windows faces; each is replaced by an
// installed family of the same metrics class, followed by families that cover the
// scripts of the twenty languages, so that no character draws as a missing glyph.
#pragma once
#include <pango/pango.h>

#include <string>

#include "uikit/CairoHandles.h"
#include "uikit/Page.h"

namespace uikit {

// The family list handed to pango for a face written in the markup ("Tahoma" ->
// "DejaVu Sans,..."). Faces the table does not know keep their name, with the same
// fallbacks after it.
std::string MapFaceName(const std::string& face);

// A pango description of the font: the face mapped as above, the size in pixels (the
// kit's sizes are character heights in pixels), weight and style.
OwnedFontDescription NewFontDescription(const FontInfo& font);

}  // namespace uikit
