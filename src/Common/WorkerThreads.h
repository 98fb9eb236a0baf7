// The main window's five worker-thread handle slots. wWinMain owns them, because the
// window object is gone by the time the exit waits for the threads.
#pragma once
#include <array>
#include <memory>

#include "platform/Sync.h"

namespace common {

struct WorkerThreadSlots {
  // Slot numbers as the window uses them; slots 1 and 4 stay empty.
  enum { AsyncQuery = 2, CrossEndCheck = 3, InstallWorker = 5 };
  std::array<std::shared_ptr<platform::ThreadHandle>, 5> slots;

  std::shared_ptr<platform::ThreadHandle>& operator[](int number) { return slots[number - 1]; }
  void Clear() {
    for (auto& s : slots) s.reset();
  }
};

}  // namespace common
