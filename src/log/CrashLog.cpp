#include "log/CrashLog.h"

#include <signal.h>

#include "log/DiagnosticLog.h"

namespace diaglog {

namespace {

const struct {
  int number;
  const char* name;
} kCrashSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
                     {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}};

void OnCrash(int sig) {
  const char* name = "unknown";
  for (const auto& s : kCrashSignals)
    if (s.number == sig) name = s.name;
  LOG(INFO) << "CRASH HANDLED; Application has crashed due to [" << name << "] signal";
  el::Loggers::flushAll();
  // The default action ends the process by this signal (SA_RESETHAND restored it).
  raise(sig);
}

}  // namespace

void InstallCrashHandler() {
  struct sigaction action {};
  action.sa_handler = OnCrash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (const auto& s : kCrashSignals) sigaction(s.number, &action, nullptr);
}

}  // namespace diaglog
