/*
 * Finds the reporting library's two entry points by trying, in order, a copy carried in the
 * process package and mapped from an in-memory descriptor, the symbols already linked into the
 * process, and the library file in the program's directory. A refused carried copy ends the
 * search. Process caches one result for the whole process, so the load runs once however many
 * callers ask.
 */
#include "report/WebLogLibrary.h"

#include <dlfcn.h>

#include "package/RuntimeFiles.h"
#include "package/SkinPackage.h"
#include "platform/Owned.h"
#include "platform/Paths.h"

namespace report {

namespace {

const char kLibrary[] = "libvxweblog.so";

WebLogEntryPoints EntryPointsOf(void* handle) {
  WebLogEntryPoints points;
  // dlsym gives null for a missing name, so Loaded is false unless both are found; with
  // RTLD_DEFAULT it searches the symbols already in the process.
  points.create = reinterpret_cast<IWebLog* (*)()>(dlsym(handle, "CreateExportObj"));
  points.destroy = reinterpret_cast<void (*)(IWebLog*)>(dlsym(handle, "DestroyExportObj"));
  return points;
}

// dlopen's handle is kept for the life of the process: library objects may live until
// its end.
WebLogEntryPoints Open(const std::string& path, std::string& why) {
  // RTLD_NOW resolves every symbol at load, so a library with unmet dependencies fails here rather
  // than at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    why = std::string("the reporting library cannot be loaded: ") + (error ? error : path);
    return WebLogEntryPoints();
  }
  WebLogEntryPoints points = EntryPointsOf(handle);
  if (!points.Loaded()) why = path + " has not the reporting library's entry points";
  return points;
}

}  // namespace

WebLogEntryPoints LoadWebLogLibrary(const package::SkinPackage& package, std::string& why) {
  platform::UniqueFd memory;
  switch (package::BringIntoMemory(package, kLibrary, memory, why)) {
    case package::RuntimeFile::Checked:
      // The descriptor is needed only while the library is mapped.
      return Open("/proc/self/fd/" + std::to_string(memory.get()), why);
    case package::RuntimeFile::Refused:
      why = "the carried reporting library is refused: " + why;
      return WebLogEntryPoints();
    case package::RuntimeFile::Absent:
      break;
  }
  WebLogEntryPoints linked = EntryPointsOf(RTLD_DEFAULT);
  if (linked.Loaded()) return linked;
  return Open(platform::ProgramDir() + kLibrary, why);
}

namespace {

struct ProcessLibrary {
  WebLogEntryPoints points;
  std::string why;
};

const ProcessLibrary& Process() {
  // A function-local static is built once, even with concurrent first calls; clearing why keeps
  // text from earlier attempts out of ProcessWebLogProblem when the load succeeded.
  static const ProcessLibrary library = [] {
    ProcessLibrary loaded;
    loaded.points = LoadWebLogLibrary(package::SkinPackage::Process(), loaded.why);
    if (loaded.points.Loaded()) loaded.why.clear();
    return loaded;
  }();
  return library;
}

}  // namespace

const WebLogEntryPoints& ProcessWebLogLibrary() { return Process().points; }

std::string ProcessWebLogProblem() { return Process().why; }

}  // namespace report
