// The three ways the program hands something to the desktop: open an address (or a
// file) with its application, show a file in the file manager, start a program the way
// the file manager would. Results follow the shell's convention: above 32 the request
// was handed over, else an error number; `lastError` receives the Windows error code.
//
// The desktop's implementation uses xdg-open and the program's own start; tests put a
// recorder of their own in its place.
#pragma once
#include <string>

namespace FuntionImpl {

class IShell {
 public:
  virtual ~IShell() = default;
  // "open" on a web address or a file: a program file is started, anything else goes
  // to xdg-open.
  virtual int Open(const std::string& target, int& lastError) = 0;
  // Explorer's "/select, <path>": the folder holding the file, in the file manager.
  virtual int RevealFile(const std::string& path, int& lastError) = 0;
  // Explorer's "/e, <quoted path>": the program runs with the desktop user's rights.
  virtual int StartThroughFileManager(const std::string& quotedPath, int& lastError) = 0;
};

// The shell in use.
IShell& Shell();
// Replaces the shell (tests); null restores the desktop's.
void SetShell(IShell* shell);

// ShellExecute's results that the desktop shell gives.
enum : int {
  kShellOk = 42,
  kShellFileNotFound = 2,        // SE_ERR_FNF
  kShellAccessDenied = 5,        // SE_ERR_ACCESSDENIED
  kShellNoAssociation = 31,      // SE_ERR_NOASSOC
};

// Starts a program file (a PE image through the runner) in a session of its own, not
// waited for. The Windows error code of a failed start, 0 on success.
int StartProgramDetached(const std::string& program, const std::string& cwd, bool asDesktopUser);

}  // namespace FuntionImpl
