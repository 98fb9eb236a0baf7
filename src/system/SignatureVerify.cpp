#include "system/SignatureVerify.h"

#include <cstdio>

#include "package/DeploymentSettings.h"
#include "log/DiagnosticLog.h"
#include "net/HttpTls.h"
#include "platform/FileDigests.h"
#include "platform/Paths.h"
#include "package/SkinPackage.h"

namespace FuntionImpl {

namespace {

using namespace platform::wintrust;

// A PEM bundle named by a setting: an entry of the package, else a file (a relative
// name is taken from the program's folder, as for the HTTPS bundle). Empty when the
// value is empty or names nothing readable.
std::string ReadBundle(const std::string& value) {
  std::string text;
  if (value.empty()) return text;
  if (package::SkinPackage::Process().Read(value, text)) return text;
  text.clear();
  const std::string path = value[0] == '/' ? value : platform::ProgramDir() + value;
  if (platform::ReadFile(path, text)) return text;
  return std::string();
}

}  // namespace

platform::TrustConfig SignatureTrustConfig() {
  platform::TrustConfig config;
  config.useSystemStore = package::deployment::GetInt("Signature", "UseSystemStore", 1) != 0;
  config.extraAnchorsPem = ReadBundle(package::deployment::Get("Signature", "ExtraAnchors"));
  // The deployment's extra CA bundle is documented as trusted for the signature too.
  std::string tls;
  const std::string tlsPath = net::ExtraBundlePath();
  if (!tlsPath.empty() && platform::ReadFile(tlsPath, tls)) config.extraAnchorsPem += "\n" + tls;
  platform::ParseSha256List(package::deployment::Get("Signature", "Distrust"), config.distrustSha256);
  // A malformed key stays in the list and matches no signer: a broken setting refuses
  // every signature rather than dropping the check.
  platform::ParseSha256List(package::deployment::Get("Signature", "PublisherKeys"), config.publisherKeys);
  config.publisherName = package::deployment::Get("Signature", "PublisherName");
  return config;
}

std::string SignatureResultMessage(uint32_t code, uint32_t lastError, const std::string& filePath) {
  switch (code) {
    case kOk:
      return "The file \"" + filePath + "\" is signed and the signature was verified.";
    case TRUST_E_NOSIGNATURE:
      if (lastError == TRUST_E_NOSIGNATURE || lastError == TRUST_E_SUBJECT_FORM_UNKNOWN ||
          lastError == TRUST_E_PROVIDER_UNKNOWN)
        return "The file \"" + filePath + "\" is not signed.";
      return "An unknown error occurred trying to verify the signature of the \"" + filePath +
             "\" file.";
    case TRUST_E_EXPLICIT_DISTRUST:
      return "The signature is present, but specifically disallowed.";
    case TRUST_E_SUBJECT_NOT_TRUSTED:
      return "The signature is present, but not trusted.";
    case CRYPT_E_SECURITY_SETTINGS:
      return "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher "
             "wasn't explicitly trusted by the admin and admin policy has disabled user trust. "
             "No signature, publisher or timestamp errors.";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof(buf), "Error is: 0x%x.", code);
      return buf;
    }
  }
}

platform::TrustResult VerifyHeldFile(int heldFd, const platform::TrustConfig& config) {
  platform::FileDigests known;
  const bool recalled = platform::RecallFileDigests(heldFd, known) && known.hasImageDigest;
  return platform::VerifyAuthenticodeFd(heldFd, config, recalled ? &known.image : nullptr);
}

bool VerifyEmbeddedSignature(const std::string& filePath, int heldFd) {
  const platform::TrustConfig config = SignatureTrustConfig();
  const platform::TrustResult r =
      heldFd >= 0 ? VerifyHeldFile(heldFd, config) : platform::VerifyAuthenticodeFile(filePath, config);
  std::string publisher;
  if (r.otherPublisher)
    publisher = " The signer \"" + r.signer + "\" (public key SHA-256 " + r.signerKeySha256 +
                ") is not the maker's publisher.";
  LOG(INFO) << " VerifyEmbeddedSignature result is " << static_cast<int32_t>(r.code) << ", "
            << SignatureResultMessage(r.code, r.lastError, filePath) << publisher;
  return r.code == kOk;
}

}  // namespace FuntionImpl
