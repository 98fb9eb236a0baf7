/*
 * Builds an InstallRequest from the path box. The install directory is the text with the product
 * folder appended unless the text already contains that name anywhere, so "/opt" becomes
 * "/opt/Foo" while "/opt/Foobar" stays as it is.
 */
#include "install/InstallRequest.h"

namespace install {

std::string InstallDirFor(const std::string& pathBoxText, const std::string& productFolderName) {
  if (pathBoxText.find(productFolderName) == std::string::npos) return pathBoxText + "/" + productFolderName;
  return pathBoxText;
}

InstallRequest RequestFor(const std::string& pathBoxText, const std::string& productFolderName,
                          int languageIndex, bool retry) {
  InstallRequest request;
  request.pathBoxText = pathBoxText;
  request.installDir = InstallDirFor(pathBoxText, productFolderName);
  request.languageIndex = languageIndex;
  request.retry = retry;
  return request;
}

}  // namespace install
