// Owners of GTK's top-level widgets: a window or dialog is destroyed in one place,
// whatever path a function leaves by.
#pragma once
#include <gtk/gtk.h>

#include "uikit/GlibHandles.h"

namespace uikit {

using OwnedToplevel = platform::Owned<GtkWidget, gtk_widget_destroy>;

}  // namespace uikit
