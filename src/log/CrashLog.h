// The crash line of the diagnostic log: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) writes "CRASH HANDLED; Application has crashed due to [SIGSEGV] signal" in the
// log's line shape to the log's file (and to standard output when the log shows there),
// and then ends the process by the same signal, so that its exit status stays that of the
// crash. easylogging++ carries such a handler only when built with ELPP_FEATURE_CRASH_LOG,
// which would also treat SIGINT as a crash; the program's close signals stay its own.
//
// The handler runs in a process that may have crashed inside the allocator or with the
// log's lock held, so it neither formats through the library nor allocates nor locks:
// it writes with write(2) to a descriptor opened when the log was configured, from bytes
// prepared then, with the time and thread put in by plain arithmetic.
#pragma once
#include <string>

namespace diaglog {

// Installs the handler for this process; the first thing start-up does, so that a crash
// at any point ends the process by its signal. Before the log is configured there is no
// file to write to and the handler only ends the process.
void InstallCrashHandler();

// Where the crash line goes from now on: `filePath` (opened here for appending; a path
// that cannot be opened leaves no line anywhere rather than one in an earlier log) and,
// with `toStdout`, standard output. Called by Configure; safe to call again, also while
// the handler is installed.
void SetCrashLogTarget(const std::string& filePath, bool toStdout);

}  // namespace diaglog
