// The program's entry: the crash handler first, then the command line to wWinMain.
#include <string>

#include "Common/wWinMain.h"
#include "log/CrashLog.h"

int main(int argc, char** argv) {
  // Before anything that could crash: until the window configures the diagnostic log a
  // crash only ends the process by its signal; from then on it also leaves its line.
  diaglog::InstallCrashHandler();
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return common::wWinMain(commandLine);
}
