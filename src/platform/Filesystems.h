// The mounted filesystems and their free space: what Windows calls drives. A drive is a
// filesystem (two paths are on the same drive when they are on the same device); the
// drives to choose from are the mounted block-device filesystems.
//
// The machine's own answers come from /proc/self/mounts, stat and statvfs; tests put a
// table of chosen filesystems in their place (SetFilesystems), so that the space rules
// can be tried on sizes and devices the machine does not have.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Filesystem {
  std::string mountPoint;    // absolute, no trailing '/' except for "/"
  uint64_t device = 0;       // the device number of the filesystem (st_dev)
  bool freeKnown = false;    // the free space could be read
  uint64_t freeBytes = 0;    // free bytes available to this user
  bool blockDevice = false;  // mounted from a block device (a disk, not tmpfs or proc)
  bool usb = false;          // that device sits on a USB bus
  bool writable = false;     // mounted read-write
};

// The storage bus type of Windows' storage query for a USB device; the only one told
// apart here.
constexpr int kBusTypeUsb = 7;

class Filesystems {
 public:
  virtual ~Filesystems() = default;
  // Every mounted filesystem, in mount order.
  virtual std::vector<Filesystem> Mounted() = 0;
  // The filesystem that holds `path`, which need not exist yet (its nearest existing
  // folder decides), and the part of the path below that filesystem's mount point
  // (empty or starting with '/'). False when nothing can be found for it.
  virtual bool Holding(const std::string& path, Filesystem& fs, std::string& below) = 0;
};

// The machine's filesystems, or the table a test put in their place.
Filesystems& MachineFilesystems();
// Seam for tests: `replacement` answers instead of the machine until this is called
// again with null. The caller keeps it alive meanwhile.
void SetFilesystems(Filesystems* replacement);

// Among `mounts`, the one whose mount point is the longest leading part of the absolute
// path `path` (whole components; the later of equal ones, as a later mount covers an
// earlier one), and the rest of the path below it. False when `path` is not absolute or
// nothing matches.
bool LongestMountPrefix(const std::vector<Filesystem>& mounts, const std::string& path,
                        Filesystem& fs, std::string& below);

// The bus type of a block device by its device number: kBusTypeUsb when the device's
// sysfs path runs through a USB bus, 0 otherwise or when it cannot be told.
int BlockDeviceBusType(uint64_t device);

}  // namespace platform
