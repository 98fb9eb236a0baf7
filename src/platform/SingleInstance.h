// The two named objects that keep one installer per downloader id running:
//
// - InstanceLock stands for the named mutex "ZQK_Downloader_%d": an flock on a file of
//   that name in the runtime folder. The kernel drops the lock when the holder ends,
//   however it ends, as Windows abandons a mutex.
// - WindowBeacon stands for the top-level window of class "QV_UI_Frame_<id>": while the
//   window lives, a Unix socket of that name in the runtime folder answers, so that a
//   second start can find the window and ask it to come to the front.
//
// The runtime folder is XDG_RUNTIME_DIR, else TMPDIR, else our private temporary
// folder: always a folder of the user's own, where no other user can plant a file.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Owned.h"

namespace platform {

std::string RuntimeFolder();

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // CreateMutex with initial ownership: false only when the lock file cannot be opened.
  // `alreadyExisted` tells that another process holds it; this object then keeps its
  // handle without owning the lock.
  bool Create(const std::string& name, bool& alreadyExisted);
  bool IsOpen() const;
  bool Owned() const;
  // ReleaseMutex and CloseHandle: gives the lock up and closes the file. Safe from any
  // thread, any number of times: the descriptor is closed once, so a later descriptor
  // that reuses its number is never closed by mistake.
  void Close();

 private:
  mutable std::mutex mutex_;
  UniqueFd fd_;
  bool owned_ = false;
};

class WindowBeacon {
 public:
  WindowBeacon() = default;
  ~WindowBeacon();
  WindowBeacon(const WindowBeacon&) = delete;
  WindowBeacon& operator=(const WindowBeacon&) = delete;

  // Starts answering for the window class; `onRaise` runs on the beacon's own thread
  // whenever another start asks for the window. False when the socket cannot be made
  // or another live window of the class answers already.
  bool Listen(const std::string& className, std::function<void()> onRaise);
  // Stops answering and removes the socket.
  void Stop();
  bool Listening() const { return static_cast<bool>(fd_); }

  // FindWindow: true when a live window of the class answers.
  static bool FindWindow(const std::string& className);
  // SwitchToThisWindow: asks the window of the class to come to the front; true when
  // the request was delivered.
  static bool RaiseWindow(const std::string& className);

  static std::string SocketPath(const std::string& className);

 private:
  void AcceptLoop();

  UniqueFd fd_;
  std::string path_;
  std::function<void()> onRaise_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace platform
