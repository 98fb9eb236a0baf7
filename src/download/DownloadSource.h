// Choosing the download address, and the CDN failure counter that records how often
// downloads from a CDN failed for the product.
#pragma once
#include <string>
#include <vector>

namespace FuntionImpl {

// The counter is the string value "RequestTooMuchTimes" of the product's uninstall key
// in the machine hive; one character, "0" plus the count.
bool ReadCdnFailureCounter(const std::string& softwareName, std::string& text);
bool WriteCdnFailureCounter(const std::string& softwareName, const std::string& text);
// The counter read as a decimal number is greater than 3.
bool CdnFailedTooOften(const std::string& softwareName);
// Adds one (1 when missing or below 1); from 10 on the stored character is no digit and
// reads back as 0, so the count starts again at 1.
void RaiseCdnFailureCounter(const std::string& softwareName);

}  // namespace FuntionImpl

namespace download {

// The first candidate that is not a CDN address, or empty when none qualifies. Logs
// whether CDN addresses are barred (which does not change the choice in mode 1) and the
// outcome.
std::string ChooseRemotePath(const std::vector<std::string>& candidates, int mode,
                             const std::string& softwareName);

}  // namespace download
