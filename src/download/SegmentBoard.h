// The segments of one running download as the driver and the workers see them at once:
// who may take which segment, how far one request may reach, where a free worker starts,
// and the events the driver waits for.
//
// A segment is taken by moving its status from waiting or failed to running; whoever
// makes that move holds it, and only its holder writes into it. Workers take segments
// themselves as their streams reach them; the driver takes the one a free worker starts
// at. The task lists catch up with the statuses on the driver's next pass.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "download/CTask.h"

namespace download {

class SegmentBoard {
 public:
  // The download's segments in file order (the all-task list). The driver puts them up
  // before it hands out work; they come down after the workers have ended. A segment
  // stored as running by an interrupted run is free again.
  void attach(const OwnedTasks& tasks);
  void detach();
  bool onBoard(const CDownloadTask* t) const { return indexOf(t) >= 0; }

  // The segment after `t`, or null (the file's last, or a task not on the board).
  CDownloadTask* next(const CDownloadTask* t) const;
  // Takes `t` for a new request: it is waiting, or failed with its pause over.
  static bool claimForRequest(CDownloadTask* t, uint32_t now);
  // Takes `t` for a stream that has reached it: waiting or failed, paused or not (the
  // pause keeps a failed segment from a new request, not from bytes already flowing).
  static bool claimForStream(CDownloadTask* t);
  // The last byte a request that starts in `t` asks for: the end of `t`, or of the run of
  // free segments right after it that have no bytes yet (one with bytes gets a request of
  // its own, so that nothing on disk is asked for again).
  int64_t requestEnd(const CDownloadTask* t) const;
  // Every segment before `t` is finished.
  bool firstUnfinished(const CDownloadTask* t) const;

  // Where a free worker starts, or null when no segment should be started now. A run of
  // free segments that no stream is heading into is started at its first segment (the
  // run with the most bytes first). One that a stream is heading into is split where the
  // later of the two ends comes soonest, the new worker paying `splitCost` (the bytes a
  // stream brings in the time a new request takes to its first byte), and only when that
  // end is clearly sooner than the stream's own: a run of one segment is taken from a
  // stream that is far from it, never from one about to reach it, and not while the
  // cost is unknown (`splitCost` < 0: no answer measured yet). When ranges are
  // ignored only the first unfinished segment is started, and only while no worker is
  // busy. `waitMs` receives the time until a paused segment may be started, or -1.
  CDownloadTask* chooseStart(uint32_t now, bool workersBusy, int& waitMs,
                             int64_t splitCost = 0) const;

  // A busy source: an answer 503 or 429 whose Retry-After asked for `askedMs`. No new
  // request goes to the source before that time and a random part of it have passed;
  // after it, one request at a time asks again until an answer to a request made after
  // the mark brings bytes. Returns the wait taken, in ms.
  uint32_t noteBusySource(long long askedMs, uint32_t now);
  // An answer to a request started at `askedTick` brings the bytes asked for.
  void noteSourceWorks(uint32_t askedTick);
  // Milliseconds until the source may be asked again; 0 when it may be now.
  int sourceWaitLeft(uint32_t now) const;
  // The download's own limit for no progress: a longer wait is the download's end (logged
  // as such by whoever takes it).
  std::atomic<uint32_t> longestWaitMs{60000};

  // The time from a request to its first byte, the longest seen in this download.
  void noteFirstByte(uint32_t ms);
  uint32_t firstByteMs() const { return m_firstByteMs.load(); }

  // Anything the driver reacts to: a segment taken, finished or let go, a worker idle, a
  // change of state.
  void notify();
  uint64_t events() const;
  // Returns once the events differ from `seen`, or after `timeoutMs` (< 0: no limit).
  void waitEvents(uint64_t seen, int timeoutMs);
  // Waits until `t` is no longer held, or until `quit` says so (then false).
  bool waitReleased(const CDownloadTask* t, const std::function<bool()>& quit);

  // The driver ends the download: running requests end now, their progress kept.
  std::atomic<bool> stopAsked{false};
  // The proxy refused a segment's request and its credentials: no request is made any
  // more, and the owner ends the download as a refused size probe would.
  std::atomic<bool> proxyRefused{false};
  // The server answered a partial request with the whole file.
  std::atomic<bool> rangesIgnored{false};
  // The worker whose whole-file answer carries the download; every other one stands down.
  std::atomic<const void*> wholeFile{nullptr};

 private:
  int indexOf(const CDownloadTask* t) const;

  std::vector<CDownloadTask*> m_segments;
  std::atomic<uint32_t> m_firstByteMs{0};
  // The busy source: the tick before which nothing is asked, whether a mark is set, and
  // when it was set. Under m_mutex.
  uint32_t m_busyUntil = 0;
  uint32_t m_busyMark = 0;
  bool m_busy = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  uint64_t m_events = 0;
};

}  // namespace download
