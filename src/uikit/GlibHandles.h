// Owners of GLib's objects and allocations: each is released in one place, whatever
// path a function leaves by.
#pragma once
#include <glib-object.h>

#include "platform/Owned.h"

namespace uikit {

template <typename T>
void UnrefObject(T* object) {
  g_object_unref(object);
}

inline void FreeGText(char* text) { g_free(text); }

// A reference to a GObject (a layout, a pixbuf, an ATK object, ...).
template <typename T>
using OwnedObject = platform::Owned<T, UnrefObject<T>>;
// A text GLib allocated (gtk_file_chooser_get_filename, g_variant_dup_string, ...).
using OwnedGText = platform::Owned<char, FreeGText>;
// A list's cells, not what they point to.
using OwnedGList = platform::Owned<GList, g_list_free>;
using OwnedMainLoop = platform::Owned<GMainLoop, g_main_loop_unref>;
using OwnedVariant = platform::Owned<GVariant, g_variant_unref>;
using OwnedError = platform::Owned<GError, g_error_free>;

}  // namespace uikit
