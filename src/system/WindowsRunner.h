// Running Windows executables. The installer and the product are Windows programs; on
// Linux they run through a runner (wine), which the deployment names. Everything else
// runs directly.
#pragma once
#include <string>
#include <vector>

namespace FuntionImpl {

// True when the file starts with a PE image's headers: "MZ", and "PE\0\0" where the DOS
// header's e_lfanew points.
bool IsPeImage(const std::string& path);

// The machine kind in a PE image's file header; None when the file is no PE image.
enum class PeMachine { None, I386, Amd64, Arm64, Other };
PeMachine PeMachineOf(const std::string& path);
// "32-bit (PE32, i386)", "64-bit (PE32+, x86-64)", ... for the log.
const char* PeMachineName(PeMachine machine);
// The machine kind as one word, for a report's code: "32-bit", "64-bit" or "Other".
const char* PeMachineCode(PeMachine machine);

// What the runner is missing to run a PE image of this kind, as a sentence part for the
// log and the user ("32-bit Windows support for the runner ..."); empty when nothing is
// known to be missing. Only wine is judged: its 32-bit programs need the loader named
// "wine" (Debian's wine32) beside the 64-bit one, or, for a runner that is a script,
// in /usr/lib/wine. Another runner is taken at its word.
std::string RunnerLacks(const std::string& runnerPath, PeMachine machine);

// The runner's program for a setting: a name with a '/' is a path (relative to the
// program's folder when it does not start with '/'); a bare name is looked up on PATH,
// and for "wine" and "wine64" also in Debian's /usr/lib/wine, where the wine64 package
// puts its loader without a link on PATH. Empty when nothing executable is found.
std::string ResolveRunner(const std::string& setting);

// The deployment's runner ([Installer] Runner, default "wine"), resolved.
std::string WindowsRunner();

// True when the runner is wine (its file name starts with "wine"): the programs it runs
// see paths in its drive form.
bool RunnerUsesDriveForm(const std::string& runnerPath);

// A Linux path in wine's drive form, as `winepath -w` prints it: "Z:" and the absolute
// path with every '/' turned into '\'.
std::string ToDriveForm(const std::string& linuxPath);

// A path in drive form ("X:\..." or "X:/...") back on the Linux side, through the
// prefix's dosdevices links (WINEPREFIX, else ~/.wine); Z: is the root when its link is
// missing. False for text that is not in drive form or a drive that is not mapped.
bool FromDriveForm(const std::string& windowsPath, std::string& linuxPath);

// How to start a program file with arguments: the runner and the file for a PE image,
// the file itself otherwise. `driveForm` tells whether the program sees paths in the
// runner's drive form. False when a PE image needs a runner and none is found.
struct ProgramCommand {
  std::vector<std::string> argv;
  bool throughRunner = false;
  bool driveForm = false;
};
bool CommandFor(const std::string& program, const std::vector<std::string>& args,
                ProgramCommand& out);

}  // namespace FuntionImpl
