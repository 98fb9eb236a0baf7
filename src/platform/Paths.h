// Folders and files the program works with, in their Linux form.
#pragma once
#include <string>

namespace platform {

// The running program's own file (/proc/self/exe), and its folder with a trailing '/'.
std::string ProgramPath();
std::string ProgramDir();

// Seam for tests that run inside a test program but need the facts of another program
// file (its folder's settings file, its package). Empty restores the real path.
void OverrideProgramPath(const std::string& path);

// The user's private temporary folder, always ending in '/'. TMPDIR when set, else a
// folder of ours under XDG_CACHE_HOME (or $HOME/.cache) made with mode 0700, never a
// predictable name in the shared /tmp.
std::string TempFolder();

// The desktop folder: XDG_DESKTOP_DIR when set, else $HOME/Desktop.
std::string DesktopFolder();

std::string HomeFolder();

// The path with one trailing '/', the form folders are joined with; an empty path
// stays empty rather than becoming the root.
std::string WithSlash(std::string path);
// The folder of a path, without a separator at its end: "/" for a file in the root, "."
// for a bare file name.
std::string FolderOf(const std::string& path);
// The last part of a path or address, after its last '/' (the whole text when it has none).
std::string FileNameOf(const std::string& path);
// The text between an address's last '/' and the first '.' after it (".../Setup.x64.exe"
// gives "Setup"), or `fallback` when either mark is missing.
std::string NameInAddress(const std::string& address, const std::string& fallback);

// Where programs are installed (Windows' Program Files): /opt when this user may write
// there, else $HOME/.local/opt. No trailing '/'.
std::string ProgramFilesFolder();
// The same choice between a shared folder and a home folder given by the caller: `shared`
// when it is a folder this user may create entries in, else `home` + "/.local/opt".
std::string ProgramFilesFolderFor(const std::string& shared, const std::string& home);

// Creates the folder and every missing parent (mode 0700 for new ones). True when the
// folder exists afterwards.
bool CreateDirectories(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Reads a whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& out);

// Writes a whole file through a temporary file beside it, fsync and rename, so that a
// crash never leaves a truncated file in place.
bool WriteFileAtomic(const std::string& path, const std::string& data);

}  // namespace platform
