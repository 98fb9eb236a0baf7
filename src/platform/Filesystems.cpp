/*
 * Lists the mounted filesystems from /proc/self/mounts and, for those backed by a block device,
 * adds the device number, free space, writability and whether the disk sits on USB. Holding maps a
 * path that may not exist yet to the mount with the longest matching prefix, and reports the part
 * of the path below that mount. MachineFilesystems returns the object installed with
 * SetFilesystems, or the real one when none is installed.
 */
#include "platform/Filesystems.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "platform/Paths.h"

namespace platform {

namespace {

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in octal ("\040").
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Only a backslash followed by three octal digits is decoded; "a\040b" becomes "a b", and any
    // other backslash is kept as written.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool FreeBytesAt(const std::string& path, uint64_t& bytes, bool* readOnly = nullptr) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return false;
  // f_bavail counts the blocks available to an unprivileged user, and f_frsize gives their size in
  // bytes.
  bytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  if (readOnly) *readOnly = (st.f_flag & ST_RDONLY) != 0;
  return true;
}

bool HasOption(const std::string& options, const std::string& option) {
  std::stringstream list(options);
  std::string one;
  while (std::getline(list, one, ','))
    if (one == option) return true;
  return false;
}

class RealFilesystems : public Filesystems {
 public:
  std::vector<Filesystem> Mounted() override {
    std::vector<Filesystem> out;
    std::string text;
    if (!ReadFile("/proc/self/mounts", text)) return out;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::stringstream fields(line);
      std::string source, mountPoint, type, options;
      if (!(fields >> source >> mountPoint >> type >> options)) continue;
      Filesystem fs;
      fs.mountPoint = UnescapeMountField(mountPoint);
      source = UnescapeMountField(source);
      struct stat device;
      // Only a disk's filesystem is looked at closely: a network or special filesystem
      // is no candidate, and asking a dead network mount could block.
      fs.blockDevice = !source.empty() && source[0] == '/' && stat(source.c_str(), &device) == 0 &&
                       S_ISBLK(device.st_mode);
      if (fs.blockDevice) {
        struct stat at;
        if (stat(fs.mountPoint.c_str(), &at) == 0) fs.device = static_cast<uint64_t>(at.st_dev);
        // It starts as true, so if statvfs fails the filesystem is never reported as writable.
        bool readOnly = true;
        fs.freeKnown = FreeBytesAt(fs.mountPoint, fs.freeBytes, &readOnly);
        // Writable requires all three: the rw mount option, a successful statvfs, and no ST_RDONLY
        // flag.
        fs.writable = HasOption(options, "rw") && fs.freeKnown && !readOnly;
        fs.usb = BlockDeviceBusType(static_cast<uint64_t>(device.st_rdev)) == kBusTypeUsb;
      }
      out.push_back(fs);
    }
    return out;
  }

  bool Holding(const std::string& path, Filesystem& fs, std::string& below) override {
    if (path.empty() || path[0] != '/') return false;
    // The nearest folder that exists decides; the rest of the path is kept as written.
    std::string existing = path, rest;
    struct stat at;
    // Walks up one component at a time. For /media/disk/new/file, where new does not exist, this
    // leaves existing at /media/disk and rest at /new/file.
    while (stat(existing.c_str(), &at) != 0) {
      size_t slash = existing.find_last_of('/');
      if (slash == std::string::npos) return false;
      rest = existing.substr(slash) + rest;
      existing = slash == 0 ? std::string("/") : existing.substr(0, slash);
      if (existing == "/" && stat("/", &at) != 0) return false;
    }
    char resolved[PATH_MAX];
    if (!realpath(existing.c_str(), resolved)) return false;
    std::string full = resolved;
    // Keeps a root result from producing a doubled slash when the rest is appended.
    if (full == "/" && !rest.empty()) full.clear();
    full += rest;
    if (!LongestMountPrefix(Mounted(), full, fs, below)) return false;
    // The device and free space come from the nearest existing folder, not from the mount entry,
    // so they are filled in even for a mount that is not a block device.
    fs.device = static_cast<uint64_t>(at.st_dev);
    fs.freeKnown = FreeBytesAt(existing, fs.freeBytes);
    return true;
  }
};

std::atomic<Filesystems*> g_replacement{nullptr};

}  // namespace

Filesystems& MachineFilesystems() {
  static RealFilesystems machine;
  // The replacement is loaded on every call, so a later SetFilesystems takes effect at once;
  // passing null restores the real filesystems.
  Filesystems* replacement = g_replacement.load();
  return replacement ? *replacement : machine;
}

void SetFilesystems(Filesystems* replacement) { g_replacement = replacement; }

bool LongestMountPrefix(const std::vector<Filesystem>& mounts, const std::string& path,
                        Filesystem& fs, std::string& below) {
  if (path.empty() || path[0] != '/') return false;
  size_t bestLength = 0;
  bool found = false;
  for (const Filesystem& m : mounts) {
    const std::string& mp = m.mountPoint;
    size_t length = 0;
    if (mp == "/") {
      length = 0;  // covers every absolute path
    } else if (path.compare(0, mp.size(), mp) == 0 &&
               (path.size() == mp.size() || path[mp.size()] == '/')) {
      length = mp.size();
    } else {
      continue;
    }
    // Because the test is >=, a later entry with the same mount point replaces an earlier one. The
    // root entry matches with length zero, so below becomes the whole path.
    if (!found || length >= bestLength) {
      fs = m;
      bestLength = length;
      found = true;
    }
  }
  // With /media/disk as the best match, the path /media/disk/x gives a below of /x.
  if (found) below = path.substr(bestLength);
  return found;
}

int BlockDeviceBusType(uint64_t device) {
  const std::string link = "/sys/dev/block/" + std::to_string(major(static_cast<dev_t>(device))) +
                           ":" + std::to_string(minor(static_cast<dev_t>(device)));
  char resolved[PATH_MAX];
  if (!realpath(link.c_str(), resolved)) return 0;
  // A USB disk's device lies below a USB host controller: .../usb2/2-1/2-1:1.0/host6/...
  const std::string sysPath = resolved;
  size_t at = 0;
  while ((at = sysPath.find("/usb", at)) != std::string::npos) {
    at += 4;
    // A match needs "/usb" followed by a digit, as in /usb2. A path through a USB host controller
    // does not match, and neither does a device link that cannot be resolved, which returns 0.
    if (at < sysPath.size() && sysPath[at] >= '0' && sysPath[at] <= '9') return kBusTypeUsb;
  }
  return 0;
}

}  // namespace platform
