/*
 * Keeps one process-wide presenter behind a mutex. ShowOk copies it under the lock and calls it
 * outside the lock, so a presenter that calls SetPresenter does not deadlock.
 */
#include "Common/SystemBox.h"

#include <mutex>

#include "log/DiagnosticLog.h"

namespace common {

namespace systembox {

namespace {
std::mutex g_mutex;
Presenter g_presenter;
}  // namespace

void SetPresenter(Presenter presenter) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_presenter = std::move(presenter);
}

int ShowOk(const std::string& text) {
  Presenter presenter;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    presenter = g_presenter;
  }
  if (presenter) return presenter(text);
  LOG(INFO) << " System message box: " << text << " [answered OK]";
  return 1;
}

}  // namespace systembox

}  // namespace common
