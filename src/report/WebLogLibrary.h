// The reporting library's entry points for this program. The program file does not link
// the library: it takes the copy its package carries (checked against the digest recorded
// at packing, in a sealed in-memory file), or, for a program packed without it, the
// library beside the program file. A process that has the library linked in already
// (a test program) uses that copy.
#pragma once
#include <string>

class IWebLog;

namespace package {
class SkinPackage;
}

namespace report {

struct WebLogEntryPoints {
  IWebLog* (*create)() = nullptr;
  void (*destroy)(IWebLog*) = nullptr;
  bool Loaded() const { return create && destroy; }
};

// Loads the library for `package` as said above. A carried copy that does not match its
// record is refused, and nothing else is tried in its place; `why` then says what
// refused it (also when no library is found).
WebLogEntryPoints LoadWebLogLibrary(const package::SkinPackage& package, std::string& why);

// The process's library, loaded once from the process package (at the reporting
// service's start, before the diagnostic log has its file).
const WebLogEntryPoints& ProcessWebLogLibrary();
// Why the process has no library, for the log; empty when it has one.
std::string ProcessWebLogProblem();

}  // namespace report
