// Owners of cairo's and pango's objects: each is released in one place, whatever path
// the drawing leaves by.
#pragma once
#include <cairo.h>
#include <pango/pango.h>

#include "platform/Owned.h"

namespace uikit {

template <typename T>
void UnrefObject(T* object) {
  g_object_unref(object);
}

using OwnedCairo = platform::Owned<cairo_t, cairo_destroy>;
using OwnedSurface = platform::Owned<cairo_surface_t, cairo_surface_destroy>;
using OwnedFontOptions = platform::Owned<cairo_font_options_t, cairo_font_options_destroy>;
using OwnedFontDescription = platform::Owned<PangoFontDescription, pango_font_description_free>;
using OwnedAttrList = platform::Owned<PangoAttrList, pango_attr_list_unref>;
using OwnedLayout = platform::Owned<PangoLayout, UnrefObject<PangoLayout>>;
using OwnedLayoutIter = platform::Owned<PangoLayoutIter, pango_layout_iter_free>;
using OwnedPangoContext = platform::Owned<PangoContext, UnrefObject<PangoContext>>;

}  // namespace uikit
