// Owners of cairo's and pango's objects: each is released in one place, whatever path
// the drawing leaves by.
#pragma once
#include <cairo.h>
#include <pango/pango.h>

#include "uikit/GlibHandles.h"

namespace uikit {

using OwnedCairo = platform::Owned<cairo_t, cairo_destroy>;
using OwnedSurface = platform::Owned<cairo_surface_t, cairo_surface_destroy>;
using OwnedPattern = platform::Owned<cairo_pattern_t, cairo_pattern_destroy>;
using OwnedFontOptions = platform::Owned<cairo_font_options_t, cairo_font_options_destroy>;
using OwnedFontDescription = platform::Owned<PangoFontDescription, pango_font_description_free>;
using OwnedAttrList = platform::Owned<PangoAttrList, pango_attr_list_unref>;
using OwnedLayout = OwnedObject<PangoLayout>;
using OwnedLayoutIter = platform::Owned<PangoLayoutIter, pango_layout_iter_free>;
using OwnedPangoContext = OwnedObject<PangoContext>;

}  // namespace uikit
