// The checks made before an install attempt that do not need the window: the runner for
// Windows programs, room on the filesystems of the download and of the installation, and
// the choice of a roomier filesystem for the install directory. The filesystems are the platform layer's
// (platform::MachineFilesystems), so tests can choose them.
#pragma once
#include <cstdint>
#include <string>

namespace install {

// EnoughFreeSpace's answer, numbered as the Windows program's.
enum SpaceCheck : int {
  SpaceEnough = 1,
  SpaceTempTooSmall = -1,     // the download does not fit
  SpaceInstallTooSmall = -2,  // the installed product does not fit
};

// Whether the download (into `tempDir`) and the installed product (into `installDir`)
// fit: enough; the temporary directory's filesystem has no more than `size` free; the
// install directory's filesystem has no more than three times `size` free when it is
// the same filesystem as the temporary directory's, twice `size` otherwise. A
// filesystem whose free space cannot be read counts as having room. When either is too
// small `freeOut` is the free byte count that failed. SpaceTempTooSmall also logs
// " PC space not enough1: " and sends the flow error NoEnoughSpace and "NoEnoughSpace"
// "download_" + free; SpaceInstallTooSmall logs " PC space not enough2: ". A size of 0
// (not known) is always enough.
SpaceCheck EnoughFreeSpace(int64_t size, const std::string& tempDir, const std::string& installDir,
                           uint64_t& freeOut);

// The path moved onto the roomiest filesystem: among the mounted block-device
// filesystems that are writable and not on USB, the one with the most free space for
// this user; the part of the path below its old mount point is kept. The path stays
// as it is when no such filesystem has any free space, or its own cannot be found.
std::string ReplaceDriveWithRoomiest(const std::string& path);

// Whether the deployment's runner for Windows programs can run the maker's installer, a
// 64-bit Windows program: ready; no runner found; or one that cannot run 64-bit programs
// (wine without its 64-bit loader). Judged before anything is downloaded, so that a
// machine without wine is told at once rather than after the whole download.
enum class RunnerCheck { Ready, NoRunner, No64Bit };

// Finds the runner and judges it. When it is not ready, logs what is missing (" No runner
// for Windows programs was found", or " The runner cannot run 64-bit Windows programs")
// and sends the flow error the installer's own refusal would (NoRunner, RunnerLacks).
RunnerCheck CheckWindowsRunner();

// Windows lists files to be replaced at the next restart; Linux has no such list, so no
// directory is ever the target of one.
bool IsPendingRenameTarget(const std::string& dir);

}  // namespace install
