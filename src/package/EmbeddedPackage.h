// The skin package travels inside the program file: the zip archive is appended to the
// executable and followed by a trailer (8-byte little-endian length, 8-byte magic), so a
// packer can put another package into a copy of the program without recompiling.
#pragma once
#include <string>

namespace package {

// Reads the package carried by the given program file. False when it has none.
bool ReadEmbeddedPackage(const std::string& programFile, std::string& zipBytes);

// Replaces (or adds) the package carried by the program file, in place.
bool WriteEmbeddedPackage(const std::string& programFile, const std::string& zipBytes);

}  // namespace package
