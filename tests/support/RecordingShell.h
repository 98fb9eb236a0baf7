// A desktop shell that opens nothing: it keeps what it was asked ("open T", "reveal P",
// "start P") and answers as a shell that did it.
#pragma once
#include <string>
#include <vector>

#include "system/Shell.h"

namespace testutil {

class RecordingShell : public FuntionImpl::IShell {
 public:
  int Open(const std::string& target, int& lastError) override { return Add("open " + target, lastError); }
  int RevealFile(const std::string& path, int& lastError) override { return Add("reveal " + path, lastError); }
  int StartThroughFileManager(const std::string& path, int& lastError) override {
    return Add("start " + path, lastError);
  }
  std::vector<std::string> calls;

 private:
  int Add(const std::string& call, int& lastError) {
    calls.push_back(call);
    lastError = 0;
    return FuntionImpl::kShellOk;
  }
};

}  // namespace testutil
