// The process entry of the installer.
#pragma once
#include <string>

// Runs the whole program for the given command line; always returns 0.
int wWinMain(const std::string& commandLine);
