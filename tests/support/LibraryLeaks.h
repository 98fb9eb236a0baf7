// What fontconfig, GLib, GTK and their helpers allocate once and keep until the process
// ends is theirs: a sanitizer build's leak check leaves it out of the tests that draw
// (and of the program they start), so that a leak of ours still fails them. Include in one
// source file per test program.
#pragma once

namespace uikittest {

inline const char* LibraryLeaks() {
  return "leak:libfontconfig\n"
         "leak:libdbus-1\n"
         "leak:libglib-2.0\n"
         "leak:libgobject-2.0\n"
         "leak:libgio-2.0\n"
         "leak:libgtk-3\n"
         "leak:libgdk-3\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libharfbuzz\n"
         "leak:libatk\n"
         "leak:libepoxy\n"
         "leak:libX11\n"
         "leak:libxkbcommon\n";
}

}  // namespace uikittest

// Read by the leak checker at start-up; unused without one. A support unit that only
// needs the list defines VX_LIBRARY_LEAKS_LIST_ONLY.
#ifndef VX_LIBRARY_LEAKS_LIST_ONLY
extern "C" const char* __lsan_default_suppressions() { return uikittest::LibraryLeaks(); }
#endif
