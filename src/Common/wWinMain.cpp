#include "Common/wWinMain.h"

#include <iostream>

#include "platform/EmbeddedPackage.h"
#include "platform/Paths.h"
#include "uikit/SkinPackage.h"

int wWinMain(const std::string& commandLine) {
  std::string zipBytes;
  if (platform::ReadEmbeddedPackage(platform::ProgramPath(), zipBytes))
    uikit::SkinPackage::Process().Open(std::move(zipBytes));
  return 0;
}
