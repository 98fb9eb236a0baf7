// Filesystems chosen by a test in place of the machine's: sizes, devices, USB or not,
// without mounting anything. A path belongs to the filesystem whose mount point leads
// it the furthest, as on the machine.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/Filesystems.h"

class ChosenFilesystems : public platform::Filesystems {
 public:
  explicit ChosenFilesystems(std::vector<platform::Filesystem> table) : table_(std::move(table)) {
    platform::SetFilesystems(this);
  }
  ~ChosenFilesystems() override { platform::SetFilesystems(nullptr); }
  ChosenFilesystems(const ChosenFilesystems&) = delete;
  ChosenFilesystems& operator=(const ChosenFilesystems&) = delete;

  std::vector<platform::Filesystem> Mounted() override { return table_; }
  bool Holding(const std::string& path, platform::Filesystem& fs, std::string& below) override {
    return platform::LongestMountPrefix(table_, path, fs, below);
  }

  // A writable disk filesystem with `freeBytes` free.
  static platform::Filesystem Disk(const std::string& mountPoint, uint64_t device, uint64_t freeBytes,
                                   bool usb = false) {
    platform::Filesystem fs;
    fs.mountPoint = mountPoint;
    fs.device = device;
    fs.freeKnown = true;
    fs.freeBytes = freeBytes;
    fs.blockDevice = true;
    fs.usb = usb;
    fs.writable = true;
    return fs;
  }

 private:
  std::vector<platform::Filesystem> table_;
};
