// The starter for Windows programs (winstart/winstart.c, built with MinGW-w64 and carried
// in this program's package, or beside it): under wine it starts a program with exactly the command line it
// is handed, where wine would otherwise rebuild the line from an argument vector by the
// C runtime's quoting rules, which a program reading its line by other rules (Inno
// Setup's, Delphi's) takes apart differently.
#pragma once
#include <string>
#include <vector>

#include "system/WindowsRunner.h"

namespace FuntionImpl {

// The starter's file name for programs of this machine kind: the 32-bit starter for a
// 32-bit program (it needs nothing of the runner that the program does not need), else
// the 64-bit one.
const char* StarterFileName(PeMachine machine);

// The starter for that kind: the one the program's package carries, brought out into
// `privateFolder` (a folder of this user alone) once it matches the digest recorded at
// packing; for a package without it, the one beside this program. Empty when there is
// none, or the carried one is refused (which the log says).
std::string StarterFor(PeMachine machine, const std::string& privateFolder);

// The starter's arguments that start `program` (in the runner's drive form) with the
// whole `commandLine`: each as the hexadecimal digits of its UTF-8 bytes, which the
// runner passes on unchanged whatever its code page and quoting.
std::vector<std::string> StarterArgs(const std::string& program, const std::string& commandLine);

// What the starter's exit code says went wrong before the program ran, for the log;
// null when the code is the program's own.
const char* StarterFailure(int exitCode);

}  // namespace FuntionImpl
