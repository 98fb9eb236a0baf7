// The program's entry: hands the command line to wWinMain.
#include <string>

#include "Common/wWinMain.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  return common::wWinMain(commandLine);
}
