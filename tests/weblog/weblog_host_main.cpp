// weblog_host: a program that loads the reporting library the way an installer script
// does, naming no settings of its own: the library must find its services by itself.
//
//   weblog_host LIBRARY nsis OP SOFTWARE LANGUAGE SITE
//       calls NSISLog, prints "NSISLog <result>", then waits for the library's thread to
//       end (at most two minutes) and exits 0 (3 when it did not end)
//   weblog_host LIBRARY object
//       one object of CreateExportObj: every operation once, "<name> <result>" per line
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "weblog/IWebLog.h"

namespace {

size_t ThreadCount() {
  std::error_code ec;
  const std::filesystem::directory_iterator tasks("/proc/self/task", ec);
  return ec ? 0 : static_cast<size_t>(std::distance(begin(tasks), end(tasks)));
}

void Print(const char* name, int result, const char* answer = nullptr) {
  std::printf("%s %d%s%s\n", name, result, answer ? " " : "", answer ? answer : "");
  std::fflush(stdout);
}

int Nsis(void* library, char** argv) {
  auto nsis = reinterpret_cast<int32_t (*)(int32_t, int32_t, int32_t, int32_t)>(dlsym(library, "NSISLog"));
  if (!nsis) return 2;
  // Threads of the process's own stay; the library's ends. A runtime that starts a
  // helper thread with the process's first thread (a sanitizer's) has it after this.
  std::thread([] {}).join();
  const size_t before = ThreadCount();
  Print("NSISLog", nsis(std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (ThreadCount() > before) {
    if (std::chrono::steady_clock::now() > limit) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

int Object(void* library) {
  auto create = reinterpret_cast<IWebLog* (*)()>(dlsym(library, "CreateExportObj"));
  auto destroy = reinterpret_cast<void (*)(IWebLog*)>(dlsym(library, "DestroyExportObj"));
  if (!create || !destroy) return 2;
  IWebLog* log = create();
  if (!log) return 2;
  const char *guid = nullptr, *user = nullptr, *answer = nullptr;
  int rc = log->InitUserIdentity(&guid, &user);
  Print("InitUserIdentity", rc, user);
  rc = log->QueryTools(&answer, 5, 1);
  Print("QueryTools", rc, answer);
  answer = nullptr;
  rc = log->QueryDownloader(&answer, 5, 1, 74);
  Print("QueryDownloader", rc, answer);
  Print("SendUserLog", log->SendUserLog(10201, 1, "", 5, 1, 74, "", "", 0, 0));
  Print("ReportLog", log->ReportLog(5, "", "hello", ""));
  Print("SubmitFeedback", log->SubmitFeedback(7, "1.0", "", "", "hello", ""));
  Print("SendEventHit", log->SendEventHit("UA-1-1", "App", "1.0", "Cat", "Act", "", "&cd1=x"));
  Print("SoftDataReport", log->SoftDataReport("{}"));
  Print("SendGA4Event", log->SendGA4Event("&tid=G-V7XQ2K9LMR&en=x"));
  destroy(log);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: weblog_host LIBRARY nsis OP SOFTWARE LANGUAGE SITE | LIBRARY object\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "weblog_host: %s\n", dlerror());
    return 2;
  }
  const std::string mode = argv[2];
  if (mode == "nsis" && argc == 7) return Nsis(library, argv);
  if (mode == "object" && argc == 3) return Object(library);
  std::fprintf(stderr, "weblog_host: bad arguments\n");
  return 2;
}
