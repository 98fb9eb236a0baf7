/*
 * Returns the first whitespace-separated word of the folder's proxy.txt, cut to 254 characters.
 * The result is empty when the file is missing or blank.
 */
#include "platform/ProxyFile.h"

#include <cstdio>

#include "platform/Owned.h"

namespace platform {

std::string ProxyFromFile(const std::string& folder) {
  OwnedFile f(std::fopen((folder + "/proxy.txt").c_str(), "rb"));
  if (!f) return std::string();
  char word[255] = {0};
  if (std::fscanf(f.get(), "%254s", word) != 1) return std::string();
  return word;
}

}  // namespace platform
