// SIGTERM and SIGHUP are how Linux asks a program to close, as the user's close click
// or a session's end asks a window: the watcher turns them into a call on an ordinary
// thread, so the main thread can close its window the orderly way.
#pragma once
#include <functional>

namespace platform {

// Starts watching (once per process); `onClose` runs on the watcher's thread for every
// signal that arrives. SIGINT stays with the diagnostic log's crash handling.
bool WatchCloseSignals(std::function<void()> onClose);
// Stops watching and restores the default handling.
void StopWatchingCloseSignals();

}  // namespace platform
