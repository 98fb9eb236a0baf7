// The product installer's command line: its silent-install switches, the install
// directory, the language, the installer's own log and the tracking value. The same
// pieces make the logged line and the argument vector the installer is started with,
// so what is logged is what runs, and nothing in a path can split or join arguments.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace install {

// The installer's language code for a language index: en, ja, zhcn, ... ("jp" for
// Japanese on the downloaders 117 to 125 but 121); "en" for any other index.
std::string InstallerLanguageCode(int languageIndex, int downloaderId);

// The installer log's file name: "%s_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log" from the
// product name and the local time. Separators in the name become '_', so that the log
// stays in the temporary folder whatever the name, and so do the characters a quoted
// value of the command line cannot carry (UncarriableIn).
std::string InstallerLogName(const std::string& softwareName, const std::tm& localTime);

// What a quoted value of the installer's command line cannot carry, for the log: "a
// double quote" (the installer reads its line by Delphi's rules, where a quote only
// toggles quoting and cannot be escaped) or "a control character"; null when the value
// can be carried. A path with either is refused, never passed on.
const char* UncarriableIn(const std::string& value);

struct InstallerCommandInput {
  std::string installDir;       // as chosen on the settings page, Linux form
  std::string tempFolder;       // ends with '/'; empty when unknown: no /LOG piece
  std::string logName;          // InstallerLogName
  int languageIndex = 0;
  int downloaderId = 0;
  bool crossEndOk = true;       // the cross-end check did not reject the program's name
  std::string programFileName;  // this program's file name: the tracking value, quoted in the
                                // line when it holds a blank, "null" when it holds what a
                                // quoted value cannot carry
  bool driveForm = false;       // paths in the runner's drive form (Z:\...)
};

struct InstallerCommand {
  std::string line;               // as logged; begins with a blank
  std::vector<std::string> args;  // the same pieces as arguments, without the program
};

InstallerCommand BuildInstallerCommand(const InstallerCommandInput& input);

// Length in UTF-16 code units, the unit of Windows' command-line buffer.
size_t WideLength(const std::string& utf8);

// The command-line buffer holds 1024 wide characters with the terminating zero: a line
// longer than this does not fit.
constexpr size_t kMaxCommandLineChars = 1023;

}  // namespace install
