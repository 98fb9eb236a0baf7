// Owners of libzip's handles. libzip takes some of them over: a source given to
// zip_open_from_source or zip_file_add with success belongs to the archive from then
// on (release() the owner), and a successful zip_close frees the archive.
#pragma once
#include <zip.h>

#include "platform/Owned.h"

namespace package {

inline void CloseZipFile(zip_file_t* f) { zip_fclose(f); }

// An archive dropped without writing anything.
using ZipArchive = platform::Owned<zip_t, zip_discard>;
using ZipSource = platform::Owned<zip_source_t, zip_source_free>;
using ZipFile = platform::Owned<zip_file_t, CloseZipFile>;

// zip_close: writes the archive and frees it. On failure the archive stays with its
// owner, which discards it.
inline bool CloseArchive(ZipArchive& archive) {
  if (!archive || zip_close(archive.get()) != 0) return false;
  archive.release();
  return true;
}

}  // namespace package
