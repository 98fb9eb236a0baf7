// An installation as the user asked for it: read from the window once, when Install or
// Try again is pressed, and from there passed down through the stages (the checks, the
// attempt and its installer's command line, the product start).
#pragma once
#include <string>

namespace install {

struct InstallRequest {
  // The path box as the user left it. The checks may move it onto a roomier
  // filesystem; the window then shows the moved text.
  std::string pathBoxText;
  // The install directory (InstallDirFor the path box).
  std::string installDir;
  int languageIndex = 0;
  bool retry = false;  // a "Try again" attempt
};

// The install directory of a path box: its text, with the product folder name appended
// unless the text already holds it.
std::string InstallDirFor(const std::string& pathBoxText, const std::string& productFolderName);

// A request for the path box text: its install directory composed.
InstallRequest RequestFor(const std::string& pathBoxText, const std::string& productFolderName,
                          int languageIndex, bool retry);

}  // namespace install
