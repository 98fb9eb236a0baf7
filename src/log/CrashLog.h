// The crash line of the diagnostic log: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) writes "CRASH HANDLED; Application has crashed due to [SIGSEGV] signal" to
// the logger "default", flushes it, and then ends the process by the same signal, so
// that its exit status stays that of the crash. easylogging++ carries such a handler only
// when built with ELPP_FEATURE_CRASH_LOG, which would also treat SIGINT as a crash;
// the program's close signals stay its own.
#pragma once

namespace diaglog {

// Installs the handler for this process. Writing the log from a crashing process is
// best effort: the handler formats no more than it must.
void InstallCrashHandler();

}  // namespace diaglog
