#include "install/PreInstallChecks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "flow/FlowCatalogue.h"
#include "log/DiagnosticLog.h"
#include "platform/Filesystems.h"
#include "report/SingleUserLog.h"
#include "system/WindowsRunner.h"

namespace install {

SpaceCheck EnoughFreeSpace(int64_t size, const std::string& tempDir, const std::string& installDir,
                           uint64_t& freeOut) {
  if (size <= 0) return SpaceEnough;
  const uint64_t need = static_cast<uint64_t>(size);
  platform::Filesystems& filesystems = platform::MachineFilesystems();
  platform::Filesystem temp, install;
  std::string below;
  const bool tempFound = filesystems.Holding(tempDir, temp, below);
  if (tempFound && temp.freeKnown && temp.freeBytes <= need) {
    freeOut = temp.freeBytes;
    LOG(INFO) << " PC space not enough1: " << temp.freeBytes << "<=" << need;
    report::CSingleUserLog* log = report::CSingleUserLog::Instance();
    log->AddUserLog("Other", "FlowError", flow::FlowErrorLabel(flow::FlowError::NoEnoughSpace), false);
    log->AddUserLog("Other", "NoEnoughSpace", ("download_" + std::to_string(temp.freeBytes)).c_str(),
                    false);
    return SpaceTempTooSmall;
  }
  if (!filesystems.Holding(installDir, install, below) || !install.freeKnown) return SpaceEnough;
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
    return SpaceInstallTooSmall;
  }
  return SpaceEnough;
}

namespace {

// True when this user can make `dir` with its missing parents: it exists as a folder,
// or its nearest existing ancestor is a folder this user may write into.
bool UserCanCreateFolder(std::string dir) {
  struct stat st;
  while (!dir.empty() && lstat(dir.c_str(), &st) != 0) {
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : dir.substr(0, slash);
  }
  if (dir.empty() || !S_ISDIR(st.st_mode)) return false;
  return access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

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
  const std::string moved =
      best->mountPoint == "/" ? (below.empty() ? std::string("/") : below) : best->mountPoint + below;
  // A roomier filesystem helps only where this user can make the folder; else the path
  // stays and the space check tells the user.
  if (!UserCanCreateFolder(moved)) {
    LOG(INFO) << " The roomiest filesystem has no folder this user can create at " << moved << "; kept "
              << path;
    return path;
  }
  return moved;
}

RunnerCheck CheckWindowsRunner() {
  const std::string runner = FuntionImpl::WindowsRunner();
  RunnerCheck result = RunnerCheck::Ready;
  flow::FlowError error = flow::FlowError::None;
  if (runner.empty()) {
    LOG(INFO) << " No runner for Windows programs was found; nothing is downloaded";
    result = RunnerCheck::NoRunner;
    error = flow::FlowError::NoRunner;
  } else {
    const std::string missing = FuntionImpl::RunnerLacks(runner, FuntionImpl::PeMachine::Amd64);
    if (missing.empty()) return RunnerCheck::Ready;
    LOG(INFO) << " The runner cannot run 64-bit Windows programs, this is missing: " << missing
              << "; nothing is downloaded";
    result = RunnerCheck::No64Bit;
    error = flow::FlowError::RunnerLacks;
  }
  report::CSingleUserLog::Instance()->AddUserLog("Other", "FlowError", flow::FlowErrorLabel(error), false);
  return result;
}

bool IsPendingRenameTarget(const std::string& dir) { return false; }

}  // namespace install
