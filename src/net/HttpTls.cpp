/*
 * Resolves the deployment's extra CA bundle path and hands it to the shared transfer rules,
 * logging the path when those rules report the bundle unusable.
 */
#include "net/HttpTls.h"

#include "http/TransferRules.h"
#include "log/DiagnosticLog.h"
#include "package/DeploymentSettings.h"
#include "platform/Paths.h"

namespace net {

std::string ExtraBundlePath() {
  std::string path = package::deployment::Get("Tls", "ExtraCaBundle");
  // Only a path that does not start with '/' gets the program's folder in front.
  if (!path.empty() && path[0] != '/') path = platform::ProgramDir() + path;
  return path;
}

CURLcode ApplyTls(CURL* curl) {
  const std::string bundle = ExtraBundlePath();
  bool unusable = false;
  const CURLcode rc = http::ApplyTransferRules(curl, bundle, &unusable);
  if (unusable) LOG(INFO) << " Extra CA bundle unusable: " << bundle;
  return rc;
}

}  // namespace net
