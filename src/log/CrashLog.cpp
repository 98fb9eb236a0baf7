#include "log/CrashLog.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/Owned.h"

namespace diaglog {

namespace {

const struct {
  int number;
  const char* name;
} kCrashSignals[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
                     {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}};

// What the handler reads: lock-free atomics only, set by SetCrashLogTarget.
std::atomic<int> g_fd{-1};             // the log's file, -1 before the log is configured
std::atomic<bool> g_toStdout{false};   // the log also shows on standard output
std::atomic<long> g_utcOffset{0};      // seconds east of UTC when the log was configured
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<long>::is_always_lock_free,
              "the crash handler reads these without a lock");

// One line built on the stack: text and zero-padded decimal numbers, nothing that
// allocates or locks.
class Line {
 public:
  void Put(const char* text) {
    while (*text && size_ < sizeof(bytes_)) bytes_[size_++] = *text++;
  }
  void Number(unsigned long value, int width = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 24);
    while (n < width && n < 24) digits[n++] = '0';
    while (n > 0 && size_ < sizeof(bytes_)) bytes_[size_++] = digits[--n];
  }
  void WriteTo(int fd) const {
    const char* p = bytes_;
    size_t left = size_;
    while (left > 0) {
      const ssize_t written = write(fd, p, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      p += written;
      left -= static_cast<size_t>(written);
    }
  }

 private:
  char bytes_[192];
  size_t size_ = 0;
};

// The library's date and time ("2026-01-01 12:00:00,123") from the clock and the offset
// taken at configuration: localtime_r may lock, so the calendar is worked out here. A
// change of summer time after the configuration shows as an hour off, in this line only.
void PutLocalTime(Line& line) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  long long seconds = static_cast<long long>(now.tv_sec) + g_utcOffset.load(std::memory_order_relaxed);
  long long days = seconds / 86400;
  long long inDay = seconds % 86400;
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long dayOfEra = z - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long mp = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  line.Number(static_cast<unsigned long>(year), 4);
  line.Put("-");
  line.Number(static_cast<unsigned long>(month), 2);
  line.Put("-");
  line.Number(static_cast<unsigned long>(day), 2);
  line.Put(" ");
  line.Number(static_cast<unsigned long>(inDay / 3600), 2);
  line.Put(":");
  line.Number(static_cast<unsigned long>(inDay / 60 % 60), 2);
  line.Put(":");
  line.Number(static_cast<unsigned long>(inDay % 60), 2);
  line.Put(",");
  line.Number(static_cast<unsigned long>(now.tv_nsec / 1000000), 3);
}

void OnCrash(int sig) {
  const int fd = g_fd.load();
  if (fd >= 0) {
    const char* name = "unknown";
    for (const auto& s : kCrashSignals)
      if (s.number == sig) name = s.name;
    // The log's shape: date and time, "--[Thread](" the thread as the library prints it
    // (std::thread::id, which is pthread_self(): glibc reads it from the thread register,
    // no lock, no allocation), ") ", the message.
    Line line;
    PutLocalTime(line);
    line.Put("--[Thread](");
    line.Number(static_cast<unsigned long>(pthread_self()));
    line.Put(") CRASH HANDLED; Application has crashed due to [");
    line.Put(name);
    line.Put("] signal\n");
    line.WriteTo(fd);
    if (g_toStdout.load()) line.WriteTo(STDOUT_FILENO);
  }
  // The default action, then the signal again: the process ends by it.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  raise(sig);
}

long UtcOffsetNow() {
  const time_t now = time(nullptr);
  tm local{};
  if (!localtime_r(&now, &local)) return 0;
  return local.tm_gmtoff;
}

}  // namespace

void InstallCrashHandler() {
  struct sigaction action {};
  action.sa_handler = OnCrash;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND: a second crash inside the handler takes the default action at once.
  // SA_NODEFER: the handler's own raise is delivered there and then.
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (const auto& s : kCrashSignals) sigaction(s.number, &action, nullptr);
}

void SetCrashLogTarget(const std::string& filePath, bool toStdout) {
  static std::mutex mutex;
  // The one descriptor number the handler writes to. A new target is put over it with
  // dup3, so the handler never sees a number closed under it (and perhaps reused for
  // another file); it stays open for the life of the process.
  static int slot = -1;
  std::lock_guard<std::mutex> lock(mutex);
  platform::UniqueFd file(open(filePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  // A log that cannot be opened gets no crash line, rather than the earlier log's file.
  if (!file || (slot >= 0 && dup3(file.get(), slot, O_CLOEXEC) < 0)) {
    g_fd.store(-1);
    return;
  }
  if (slot < 0) slot = file.release();
  g_utcOffset.store(UtcOffsetNow());
  g_toStdout.store(toStdout);
  g_fd.store(slot);
}

}  // namespace diaglog
