// Owners of the GIO objects and allocations the desktop's proxy settings are read with:
// each is released in one place, whatever path a function leaves by.
#pragma once
#include <gio/gio.h>

#include "platform/Owned.h"

namespace http {

template <typename T>
void UnrefGObject(T* object) {
  g_object_unref(object);
}
inline void FreeGStrv(char** list) { g_strfreev(list); }
inline void FreeGText(char* text) { g_free(text); }
inline void FreeGError(GError* error) { g_error_free(error); }
inline void UnrefSchema(GSettingsSchema* schema) { g_settings_schema_unref(schema); }

template <typename T>
using GOwned = platform::Owned<T, UnrefGObject<T>>;
using OwnedGStrv = platform::Owned<char*, FreeGStrv>;
using OwnedGText = platform::Owned<char, FreeGText>;
using OwnedGError = platform::Owned<GError, FreeGError>;
using OwnedSchema = platform::Owned<GSettingsSchema, UnrefSchema>;

}  // namespace http
