// A private X server for tests of real windows: Xvfb on a display number it picks
// itself among the free ones; the constructor returns once the server accepts clients
// (Xvfb writes its display number to a pipe when ready), the destructor stops it.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace testutil {

class XvfbServer {
 public:
  XvfbServer();
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool Ok() const { return pid_ > 0 && !display_.empty(); }
  // ":N"
  const std::string& Display() const { return display_; }
  const std::string& Error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

// Runs a program (looked up in PATH) with the arguments and waits for it; its exit
// status, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace testutil
