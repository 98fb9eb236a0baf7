#include "install/PreInstallChecks.h"

#include <cstdint>
#include <vector>

#include "log/DiagnosticLog.h"
#include "platform/Filesystems.h"
#include "report/SingleUserLog.h"

int EnoughFreeSpace(int64_t size, const std::string& tempDir, const std::string& installDir,
                    uint64_t& freeOut) {
  if (size <= 0) return 1;
  const uint64_t need = static_cast<uint64_t>(size);
  platform::Filesystems& filesystems = platform::MachineFilesystems();
  platform::Filesystem temp, install;
  std::string below;
  const bool tempFound = filesystems.Holding(tempDir, temp, below);
  if (tempFound && temp.freeKnown && temp.freeBytes <= need) {
    freeOut = temp.freeBytes;
    LOG(INFO) << " PC space not enough1: " << temp.freeBytes << "<=" << need;
    CSingleUserLog* log = CSingleUserLog::Instance();
    log->AddUserLog("Other", "FlowError", "DL008", false);
    log->AddUserLog("Other", "NoEnoughSpace", ("download_" + std::to_string(temp.freeBytes)).c_str(),
                    false);
    return -1;
  }
  if (!filesystems.Holding(installDir, install, below) || !install.freeKnown) return 1;
  // The package and the installed product share a filesystem: room for both, and for
  // the installer's own unpacking.
  const bool same = tempFound && temp.device == install.device;
  // A size out of the service's answer may be absurd: the product never fits then,
  // rather than a wrapped product fitting anywhere.
  const uint64_t factor = same ? 3 : 2;
  const uint64_t needed = need > UINT64_MAX / factor ? UINT64_MAX : need * factor;
  if (install.freeBytes <= needed) {
    freeOut = install.freeBytes;
    LOG(INFO) << " PC space not enough2: " << install.freeBytes << "<=" << needed;
    return -2;
  }
  return 1;
}

std::string ReplaceDriveWithRoomiest(const std::string& path) {
  platform::Filesystems& filesystems = platform::MachineFilesystems();
  platform::Filesystem own;
  std::string below;
  if (!filesystems.Holding(path, own, below)) return path;
  const platform::Filesystem* best = nullptr;
  std::vector<platform::Filesystem> mounted = filesystems.Mounted();
  for (const platform::Filesystem& fs : mounted) {
    if (!fs.blockDevice || fs.usb || !fs.writable || !fs.freeKnown) continue;
    if (fs.freeBytes > (best ? best->freeBytes : 0)) best = &fs;
  }
  if (!best || (best->device == own.device && best->mountPoint == own.mountPoint)) return path;
  if (best->mountPoint == "/") return below.empty() ? std::string("/") : below;
  return best->mountPoint + below;
}

bool IsPendingRenameTarget(const std::string& dir) { return false; }
