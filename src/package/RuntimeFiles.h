// The files the program needs at run time besides itself (the reporting library, the
// starters for Windows programs) travel inside its package under "runtime/", with the
// SHA-256 of each as the packer read it in "runtime/sha256sums" (one "HEX  NAME" line
// per file), so that the program is one file. A carried file is used only once its
// bytes match that record, and only from where no one else can change it: a sealed
// in-memory file, or a folder private to this user.
#pragma once
#include <string>

#include "package/PackageWriter.h"
#include "platform/Owned.h"

namespace package {

class SkinPackage;

constexpr char kRuntimeSums[] = "runtime/sha256sums";

// The entry that carries the runtime file `name` ("runtime/" + name).
std::string RuntimeEntry(const std::string& name);

// Puts the file at `path` into the entries under its file name, and its digest into the
// record (replacing an earlier one of the name). False when it cannot be read.
bool CarryRuntimeFile(PackageEntries& entries, const std::string& path);

// What became of a carried file.
enum class RuntimeFile {
  Absent,   // the package does not carry it
  Checked,  // its bytes match the record
  Refused,  // no record names it, its bytes differ, or it could not be brought out
};

// The bytes of the carried file `name`, checked against the record; `why` says what
// refused it.
RuntimeFile TakeRuntimeFile(const SkinPackage& package, const std::string& name, std::string& bytes,
                            std::string& why);

// The carried file written into `folder` as `name` (mode 0700), read back and checked
// again; `path` is where it lies. The folder must be this user's alone (mode 0700 or
// tighter, owned by this user): elsewhere another user could change the file after its
// check, so it is refused.
RuntimeFile BringOutToFolder(const SkinPackage& package, const std::string& name, const std::string& folder,
                             std::string& path, std::string& why);

// The carried file in a sealed in-memory file (memfd: no write, grow or shrink after the
// check), read back through the descriptor and checked again; `fd` holds it.
RuntimeFile BringIntoMemory(const SkinPackage& package, const std::string& name, platform::UniqueFd& fd,
                            std::string& why);

// The lowercase hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);

}  // namespace package
