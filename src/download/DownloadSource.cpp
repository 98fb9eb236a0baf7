/*
 * Keeps a product's CDN failure count as one character in its uninstall key of the machine hive,
 * and picks a download address. ChooseRemotePath logs whether that count bars CDN addresses, then
 * returns the first candidate that IsCdnUrl does not flag. The count is raised through one locked
 * registry update.
 */
#include "download/DownloadSource.h"

#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"

namespace {

const char kCounterValue[] = "RequestTooMuchTimes";

std::string CounterKey(const std::string& softwareName) {
  return "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + softwareName;
}

}  // namespace

namespace FuntionImpl {

bool ReadCdnFailureCounter(const std::string& softwareName, std::string& text) {
  return platform::Registry::GetString(platform::Hive::LocalMachine, CounterKey(softwareName),
                                       kCounterValue, text);
}

bool WriteCdnFailureCounter(const std::string& softwareName, const std::string& text) {
  return platform::Registry::SetString(platform::Hive::LocalMachine, CounterKey(softwareName),
                                       kCounterValue, text);
}

bool CdnFailedTooOften(const std::string& softwareName) {
  std::string text;
  // A failed read counts as not barred; a stored "4" bars, a stored "3" does not.
  return ReadCdnFailureCounter(softwareName, text) && platform::LeadingInteger(text) > 3;
}

void RaiseCdnFailureCounter(const std::string& softwareName) {
  // One read-modify-write under the store's lock: two installers failing at once must
  // not lose a count.
  platform::Registry::Update(
      platform::Hive::LocalMachine, CounterKey(softwareName), kCounterValue,
      [](const platform::RegValue* current, platform::RegValue& next) {
        long long n = 1;
        // A missing value or a DWORD one starts the count at 1; only a string value is read and
        // raised, e.g. "3" gives 4.
        if (current && current->type != platform::RegType::Dword) {
          long long read = platform::LeadingInteger(current->text);
          n = read < 1 ? 1 : read + 1;
        }
        next.type = platform::RegType::String;
        if (n > 10) n = 10;  // ':' already reads back as 0
        next.text = std::string(1, static_cast<char>('0' + n));
        return true;
      });
}

}  // namespace FuntionImpl

namespace download {

std::string ChooseRemotePath(const std::vector<std::string>& candidates, int /*mode*/,
                             const std::string& softwareName) {
  LOG(INFO) << " isForbidCDN: " << (FuntionImpl::CdnFailedTooOften(softwareName) ? 1 : 0);
  for (const std::string& url : candidates) {
    // Candidate order decides: the first non-CDN address wins, and later ones are never looked at.
    if (!FuntionImpl::IsCdnUrl(url)) {
      LOG(INFO) << " UrlUsed: " << url;
      return url;
    }
  }
  // The -1 marks in the log that no candidate qualified; callers get the empty string.
  LOG(INFO) << " checkRemotePath fail: " << -1;
  return std::string();
}

}  // namespace download
