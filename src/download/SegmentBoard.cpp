#include "download/SegmentBoard.h"

#include <chrono>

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

void SegmentBoard::attach(const std::list<CTask*>& tasks) {
  m_segments.clear();
  for (CTask* t : tasks) {
    // Nobody holds a segment yet: one stored as running by an interrupted run is free.
    int32_t running = TaskRunning;
    t->TaskStatus.compare_exchange_strong(running, TaskFailed);
    m_segments.push_back(static_cast<CDownloadTask*>(t));
  }
  stopAsked.store(false);
  rangesIgnored.store(false);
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

CDownloadTask* SegmentBoard::chooseStart(uint32_t now, bool workersBusy, int& waitMs) const {
  waitMs = -1;
  auto notePause = [&](int left) {
    if (waitMs < 0 || left < waitMs) waitMs = left;
  };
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

  CDownloadTask* best = nullptr;
  int64_t bestBytes = 0;
  for (int i = 0; i < n;) {
    if (!IsFree(m_segments[i]->TaskStatus.load())) {
      ++i;
      continue;
    }
    int last = i;
    while (last + 1 < n && IsFree(m_segments[last + 1]->TaskStatus.load())) ++last;
    const int length = last - i + 1;
    const bool headed = i > 0 && m_segments[i - 1]->TaskStatus.load() == TaskRunning;
    if (!headed || length >= 2) {
      int start = headed ? i + length / 2 : i;
      for (; start <= last; ++start) {
        const int left = PauseLeft(m_segments[start], now);
        if (left == 0) break;
        notePause(left);
      }
      if (start <= last) {
        int64_t bytes = 0;
        for (int k = start; k <= last; ++k) bytes += BytesLeft(m_segments[k]);
        if (!best || bytes > bestBytes) {
          best = m_segments[start];
          bestBytes = bytes;
        }
      }
    }
    i = last + 1;
  }
  return best;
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
