#include "platform/FileDigests.h"

#include <time.h>

#include <deque>
#include <mutex>

namespace platform {

namespace {

struct Identity {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime, ctime;
};

Identity IdentityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool Same(const Identity& a, const Identity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
         a.mtime.tv_nsec == b.mtime.tv_nsec && a.ctime.tv_sec == b.ctime.tv_sec &&
         a.ctime.tv_nsec == b.ctime.tv_nsec;
}

struct Entry {
  Identity id;
  FileDigests digests;
};

// A few downloads per process at most; the oldest records go first.
constexpr size_t kKept = 4;

std::mutex g_mutex;
std::deque<Entry>& Entries() {
  static std::deque<Entry> entries;
  return entries;
}

bool Recall(const struct stat& st, FileDigests& out) {
  if (!S_ISREG(st.st_mode)) return false;
  const Identity id = IdentityOf(st);
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Entry& e : Entries())
    if (Same(e.id, id)) {
      out = e.digests;
      return true;
    }
  return false;
}

bool Later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

bool RememberFileDigests(int fd, const FileDigests& digests) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // File times come from the kernel's coarse clock: a write within the same tick as the
  // last one would leave them as they are. Once that clock has passed the change time,
  // any later write moves it. A tick is a few milliseconds.
  for (int i = 0; i < 200; ++i) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (Later(now, st.st_ctim)) break;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  struct stat again;
  if (fstat(fd, &again) != 0) return false;
  const Identity id = IdentityOf(st);
  if (!Same(id, IdentityOf(again))) return false;  // written meanwhile: nothing vouched for
  std::lock_guard<std::mutex> lock(g_mutex);
  std::deque<Entry>& entries = Entries();
  for (auto it = entries.begin(); it != entries.end();)
    it = it->id.dev == id.dev && it->id.ino == id.ino ? entries.erase(it) : it + 1;
  entries.push_back({id, digests});
  while (entries.size() > kKept) entries.pop_front();
  return true;
}

bool RecallFileDigests(int fd, FileDigests& out) {
  struct stat st;
  return fstat(fd, &st) == 0 && Recall(st, out);
}

bool RecallFileDigests(const std::string& path, FileDigests& out) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && Recall(st, out);
}

}  // namespace platform
