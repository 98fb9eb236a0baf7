// The installer's signature check of the FuntionImpl family.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Authenticode.h"

namespace FuntionImpl {

// True when the file carries a valid embedded Authenticode signature that chains to a
// trusted root. Writes one diagnostic line with the result code and its message; keeps
// no state. Whom to trust comes from the deployment settings (section "Signature").
bool VerifyEmbeddedSignature(const std::string& filePath);

// The trust configuration of the process-wide package's deployment settings.
platform::TrustConfig SignatureTrustConfig();

// The message of a result code and last error, the path put in where "%s" stands.
std::string SignatureResultMessage(uint32_t code, uint32_t lastError, const std::string& filePath);

}  // namespace FuntionImpl
