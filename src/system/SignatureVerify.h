// The installer's signature check of the FuntionImpl family.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Authenticode.h"

namespace FuntionImpl {

// True when the file carries a valid embedded Authenticode signature that chains to a
// trusted root and, when the deployment names its publisher, is that publisher's. Writes
// one diagnostic line with the result code and its message (and, for another publisher's
// signature, who signed); keeps no state. Whom to trust comes from the deployment
// settings (section "Signature"). With `heldFd`, the file read is the one held open
// there (the path only names it in the log), so the verdict is on the file that is used.
bool VerifyEmbeddedSignature(const std::string& filePath, int heldFd = -1);

// The verdict on the file held open at `heldFd` under `config`. The image digest
// computed while the file downloaded stands in for reading the image when the file is
// unchanged since (platform/FileDigests.h).
platform::TrustResult VerifyHeldFile(int heldFd, const platform::TrustConfig& config);

// The trust configuration of the process-wide package's deployment settings.
platform::TrustConfig SignatureTrustConfig();

// The message of a result code and last error, the path put in where "%s" stands.
std::string SignatureResultMessage(uint32_t code, uint32_t lastError, const std::string& filePath);

}  // namespace FuntionImpl
