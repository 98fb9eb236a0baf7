#include "download/SegmentBoard.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace download {

namespace {

bool IsFree(int32_t status) { return status == TaskWaiting || status == TaskFailed; }

// Milliseconds until the segment's pause is over; 0 when it may be requested now.
int PauseLeft(const CDownloadTask* t, uint32_t now) {
  if (!t->RetryPaused.load()) return 0;
  const int32_t left = static_cast<int32_t>(t->RetryTick.load() - now);
  return left > 0 ? left : 0;
}

int64_t BytesLeft(const CDownloadTask* t) { return t->EndPos - t->DownloadedPos.load() + 1; }

}  // namespace

void SegmentBoard::attach(const OwnedTasks& tasks) {
  m_segments.clear();
  for (const std::unique_ptr<CTask>& t : tasks) {
    // Nobody holds a segment yet: one stored as running by an interrupted run is free.
    int32_t running = TaskRunning;
    t->TaskStatus.compare_exchange_strong(running, TaskFailed);
    m_segments.push_back(static_cast<CDownloadTask*>(t.get()));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_busy = false;
    m_busyUntil = m_busyMark = 0;
  }
  stopAsked.store(false);
  proxyRefused.store(false);
  rangesIgnored.store(false);
  m_firstByteMs.store(0);
  wholeFile.store(nullptr);
}

void SegmentBoard::detach() { m_segments.clear(); }

int SegmentBoard::indexOf(const CDownloadTask* t) const {
  // Stored and generated segments alike are numbered from 1 in file order.
  const int64_t i = static_cast<int64_t>(t->TaskId.load()) - 1;
  if (i < 0 || i >= static_cast<int64_t>(m_segments.size()) || m_segments[i] != t) return -1;
  return static_cast<int>(i);
}

CDownloadTask* SegmentBoard::next(const CDownloadTask* t) const {
  const int i = indexOf(t);
  if (i < 0 || i + 1 >= static_cast<int>(m_segments.size())) return nullptr;
  return m_segments[i + 1];
}

bool SegmentBoard::claimForRequest(CDownloadTask* t, uint32_t now) {
  int32_t status = t->TaskStatus.load();
  if (!IsFree(status) || (status == TaskFailed && PauseLeft(t, now) > 0)) return false;
  return t->TaskStatus.compare_exchange_strong(status, TaskRunning);
}

bool SegmentBoard::claimForStream(CDownloadTask* t) {
  int32_t status = t->TaskStatus.load();
  if (!IsFree(status)) return false;
  return t->TaskStatus.compare_exchange_strong(status, TaskRunning);
}

int64_t SegmentBoard::requestEnd(const CDownloadTask* t) const {
  int64_t end = t->EndPos;
  for (const CDownloadTask* n = next(t); n; n = next(n)) {
    if (!IsFree(n->TaskStatus.load()) || n->DownloadedPos.load() != n->StartPos) break;
    end = n->EndPos;
  }
  return end;
}

bool SegmentBoard::firstUnfinished(const CDownloadTask* t) const {
  const int i = indexOf(t);
  if (i < 0) return false;
  for (int k = 0; k < i; ++k)
    if (m_segments[k]->TaskStatus.load() != TaskFinished) return false;
  return true;
}

uint32_t SegmentBoard::noteBusySource(long long askedMs, uint32_t now) {
  // A wait beyond the download's own limit is not cut short: the limit ends the download
  // first, the usual way, and the server is not asked again before.
  const uint32_t wait = askedMs < 0 ? 0 : static_cast<uint32_t>(std::min<long long>(askedMs, 86400000LL));
  // Clients told the same time must not all come back in the same instant: up to a fifth
  // more (at least up to a quarter second), different for every wait.
  thread_local std::minstd_rand random{std::random_device{}()};
  const uint32_t spread = std::max<uint32_t>(wait / 5, 250);
  // One more millisecond: the tick counts whole ones, and the wait must never end short.
  const uint32_t total = wait + static_cast<uint32_t>(random() % (spread + 1)) + 1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint32_t until = now + total;
    if (!m_busy || static_cast<int32_t>(until - m_busyUntil) > 0) m_busyUntil = until;
    m_busy = true;
    m_busyMark = now;
  }
  notify();
  return total;
}

void SegmentBoard::noteSourceWorks(uint32_t askedTick) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An answer to a request older than the last busy answer says nothing of the source now.
  if (m_busy && static_cast<int32_t>(askedTick - m_busyMark) >= 0) m_busy = false;
}

int SegmentBoard::sourceWaitLeft(uint32_t now) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_busy) return 0;
  const int32_t left = static_cast<int32_t>(m_busyUntil - now);
  return left > 0 ? left : 0;
}

CDownloadTask* SegmentBoard::chooseStart(uint32_t now, bool workersBusy, int& waitMs,
                                         int64_t splitCost) const {
  waitMs = -1;
  auto notePause = [&](int left) {
    if (waitMs < 0 || left < waitMs) waitMs = left;
  };
  {
    // A busy source is given its time, then asked by one request until it answers again.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_busy) {
      const int32_t left = static_cast<int32_t>(m_busyUntil - now);
      if (left > 0) {
        notePause(left);
        return nullptr;
      }
      if (workersBusy) return nullptr;
    }
  }
  const int n = static_cast<int>(m_segments.size());
  if (rangesIgnored.load()) {
    // Only an answer that starts at the first missing byte can be used; one stream at a time.
    if (workersBusy) return nullptr;
    for (int i = 0; i < n; ++i) {
      CDownloadTask* t = m_segments[i];
      const int32_t status = t->TaskStatus.load();
      if (status == TaskFinished) continue;
      if (!IsFree(status)) return nullptr;
      const int left = PauseLeft(t, now);
      if (left > 0) {
        notePause(left);
        return nullptr;
      }
      return t;
    }
    return nullptr;
  }

  // A run nobody is heading into is started at its first segment that may start now; the
  // one with the most bytes first. A run a stream is heading into is split only where
  // that brings its end nearer: the new worker's bytes, after the cost of starting a
  // request, against what the stream still has before the split.
  CDownloadTask* fresh = nullptr;
  int64_t freshBytes = 0;
  CDownloadTask* split = nullptr;
  int64_t splitAhead = 0;
  for (int i = 0; i < n;) {
    if (!IsFree(m_segments[i]->TaskStatus.load())) {
      ++i;
      continue;
    }
    int last = i;
    while (last + 1 < n && IsFree(m_segments[last + 1]->TaskStatus.load())) ++last;
    const bool headed = i > 0 && m_segments[i - 1]->TaskStatus.load() == TaskRunning;
    if (!headed) {
      int start = i;
      for (; start <= last; ++start) {
        const int left = PauseLeft(m_segments[start], now);
        if (left == 0) break;
        notePause(left);
      }
      int64_t bytes = 0;
      for (int k = start; k <= last; ++k) bytes += BytesLeft(m_segments[k]);
      if (start <= last && (!fresh || bytes > freshBytes)) {
        fresh = m_segments[start];
        freshBytes = bytes;
      }
    } else if (splitCost >= 0 || last > i) {
      // The stream's bytes: the rest of the segment it holds and the run up to the split.
      int64_t run = 0;
      for (int k = i; k <= last; ++k) run += BytesLeft(m_segments[k]);
      const int64_t ahead = std::max<int64_t>(BytesLeft(m_segments[i - 1]), 0) + run;
      int64_t tail = 0, bestEnd = ahead;
      int best = -1;
      for (int k = last; k >= i; --k) {
        tail += BytesLeft(m_segments[k]);
        const int left = PauseLeft(m_segments[k], now);
        if (left > 0) {
          notePause(left);
          continue;
        }
        const int64_t end = std::max(std::max<int64_t>(splitCost, 0) + tail, ahead - tail);
        if (end < bestEnd) {
          bestEnd = end;
          best = k;
        }
      }
      // A gain of a few blocks is not worth ending the stream's connection for.
      const int64_t minGain = BytesLeft(m_segments[i]) / 4;
      if (best >= 0 && ahead - bestEnd >= minGain && (!split || ahead > splitAhead)) {
        split = m_segments[best];
        splitAhead = ahead;
      }
    }
    i = last + 1;
  }
  return fresh ? fresh : split;
}

void SegmentBoard::noteFirstByte(uint32_t ms) {
  uint32_t seen = m_firstByteMs.load();
  while (ms > seen && !m_firstByteMs.compare_exchange_weak(seen, ms)) {
  }
}

void SegmentBoard::notify() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_events;
  }
  m_cv.notify_all();
}

uint64_t SegmentBoard::events() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_events;
}

void SegmentBoard::waitEvents(uint64_t seen, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto changed = [&] { return m_events != seen; };
  if (timeoutMs < 0) m_cv.wait(lock, changed);
  else m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), changed);
}

bool SegmentBoard::waitReleased(const CDownloadTask* t, const std::function<bool()>& quit) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    if (quit()) return false;
    if (t->TaskStatus.load() != TaskRunning) return true;
    // Whoever lets go of a segment notifies; the limit only bounds a missed quit.
    m_cv.wait_for(lock, std::chrono::milliseconds(200));
  }
}

}  // namespace download
