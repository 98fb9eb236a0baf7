// The cross-end check: the maker's service says whether the tracking token carried in
// this program's file name (the downloading web site chose the name) is valid. Until it
// says no, the token travels on to the installer and the funnel events.
#pragma once
#include <atomic>
#include <string>

namespace install {

// The check's address: the endpoint of the deployment ([CrossEnd] test while
// qv_downloader.cfg lies beside the program, cn for the mainland-China sites, com
// otherwise) + "download/checkCross?cross_end_id=" + the token, percent-encoded so
// that the name cannot add to or change the request.
std::string CrossEndCheckUrl(const std::string& token, int siteId);

// Reads the answer: the text between `"status":` and the next "," as a decimal number
// (blanks before it allowed). True only when that number is 200; a missing field or
// comma counts as a no.
bool CrossEndStatusAccepted(const std::string& body);

// The whole check for the program file `programPath`, with its log lines " Verify CEI
// step1" to " Verify CEI step4: ". A missing token or an answer that says no clears
// `flag`; a request that got no answer leaves it as it is. The request has the time
// limits of the other small requests and reads at most a few KiB of answer.
void VerifyCrossEndId(const std::string& programPath, int siteId, std::atomic<bool>& flag);

}  // namespace install
