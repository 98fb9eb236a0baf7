/*
 * Checks the values the packer may write into a program copy's deployment settings and
 * configuration. Each table row pairs an allowed name with a predicate and a phrase describing the
 * expected form. Check walks a table and returns an empty string when the value passes; otherwise
 * it returns a message naming the key and its form, or calling the key unknown. Setting names
 * match without regard to case, configuration keys match exactly. IsHttpUrl strips the scheme and
 * hands the host part to IsHostPort, which relies on IsPort and IsHostChar.
 */
#include "vxpack_rules.h"

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "platform/Authenticode.h"

namespace packrules {

namespace {

// An empty string passes. Callers that need content test for emptiness themselves. Each character
// is widened as unsigned char, so bytes above 0x7F never reach the ctype predicate as negative
// values.
bool AllOf(const std::string& s, int (*pred)(int)) {
  for (unsigned char c : s)
    if (!pred(c)) return false;
  return true;
}

// The five-digit limit keeps atoi far from overflow, and the range check then refuses values like
// "0" and "99999". For example, "8080" passes.
bool IsPort(const std::string& s) {
  return !s.empty() && s.size() <= 5 && AllOf(s, isdigit) && std::atoi(s.c_str()) >= 1 &&
         std::atoi(s.c_str()) <= 65535;
}

// Only single characters are checked: the order of dots and hyphens in a host name is not
// examined.
bool IsHostChar(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }

// Names are spelled as Section.Key. SettingName returns these spellings, and Pack splits them at
// the first dot into the ini section and key.
const Rule kSettingRules[] = {
    {"DownloadInfo.com", IsHttpUrl, "an http or https address"},
    {"DownloadInfo.cn", IsHttpUrl, "an http or https address"},
    {"DownloadInfo.test", IsHttpUrl, "an http or https address"},
    {"Tls.ExtraCaBundle", IsText, "a file"},
    {"Signature.ExtraAnchors", IsText, "a package entry or a file"},
    {"Signature.UseSystemStore", IsFlag, "0 or 1"},
    {"Signature.Distrust", IsSha256List, "SHA-256 fingerprints of 64 hexadecimal digits"},
    {"Signature.PublisherKeys", IsSha256List,
     "SHA-256 values of the signer's public key, 64 hexadecimal digits each, separated by "
     "commas or blanks (empty: no publisher check)"},
    {"Signature.PublisherName", IsText, "a certificate's common name (empty: any)"},
    {"CrossEnd.com", IsHttpUrl, "an http or https address"},
    {"CrossEnd.cn", IsHttpUrl, "an http or https address"},
    {"CrossEnd.test", IsHttpUrl, "an http or https address"},
    {"ExceptionReport.update", IsHttpUrl, "an http or https address"},
    {"ExceptionReport.alert", IsHttpUrl, "an http or https address"},
    {"Installer.Runner", IsText, "a program name or path"},
    {"Report.Ga4MeasurementId", IsMeasurementId, "\"G-\" and ten upper-case letters and digits"},
    {"Report.Ga4Host", IsHostPort, "a host, or host:port"},
    {"Report.AnalyticsCollector", IsHttpUrl, "an http or https address"},
    {"Report.AnalyticsTestCollector", IsHttpUrl, "an http or https address"},
    {"WebLog.LogService", IsHttpUrl, "an http or https address"},
    {"WebLog.ServiceAddressFile", IsHttpUrl, "an http or https address"},
    {"WebLog.Feedback", IsHttpUrl, "an http or https address"},
    {"WebLog.CollectV1Host", IsHostPort, "a host, or host:port"},
    {"WebLog.Location", IsHttpUrl, "an http or https address"},
};

// The program reads an empty number of the configuration as 0.
const Rule kConfigRules[] = {
    {"Downloader_id", OrEmpty<IsNumber>, "a number, or nothing (0)"},
    {"Software_id", OrEmpty<IsNumber>, "a number, or nothing (0)"},
    {"Site_id", OrEmpty<IsNumber>, "a number, or nothing (0)"},
    {"Language_id", OrEmpty<IsNumber>, "a number, or nothing (0)"},
    {"Software_name", IsText, "one line of text"},
    {"Software_version", IsText, "one line of text"},
    {"Process_name", IsText, "one line of text"},
    {"Install_url", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"Download_url", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"Extra_download_url", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"Banner_url", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"Licensefile_url", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"Md5", OrEmpty<IsMd5>, "32 hexadecimal digits, or nothing"},
    {"Filesize", OrEmpty<IsNumber>, "a number of bytes, or nothing"},
    {"ProductSize", OrEmpty<IsNumber>, "a number of bytes, or nothing"},
    {"Cnet_download_url", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"Md5_extra", OrEmpty<IsMd5>, "32 hexadecimal digits, or nothing"},
    {"Gif_duration", OrEmpty<IsNumber>, "a number of seconds, or nothing (0)"},
    {"NeedStart_flag", OrEmpty<IsFlag>, "0 or 1, or nothing (0)"},
    {"admin_flag", OrEmpty<IsFlag>, "0 or 1, or nothing (0)"},
    {"MainPid", OrEmpty<IsNumber>, "a number, or nothing (0)"},
    {"InstallTimeout", OrEmpty<IsNumber>, "a number of seconds, or nothing (0)"},
    {"Support32System", OrEmpty<IsFlag>, "0 or 1, or nothing (0)"},
    {"product_url_english", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_japanese", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_german", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_russian", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_french", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_spanish", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_portuguese", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_italiano", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_chinesesimp", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
    {"product_url_chinesetrad", OrEmpty<IsHttpUrl>, "an http or https address, or nothing"},
};

// This is an ASCII case-blind comparison that also needs equal lengths. The loop stops at the
// shorter string, then both must end at the same index. For example, "report.ga4host" matches
// "Report.Ga4Host", but "Report" does not, because b[6] is '.'.
bool SameName(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return i == a.size() && !b[i];
}

// The first row whose name matches decides. The message echoes the name as given, e.g. "setting
// x.y=v: the value must be …", or "unknown setting x.y" when no row matches.
template <size_t N>
std::string Check(const Rule (&rules)[N], const char* kind, bool caseless, const std::string& name,
                  const std::string& value) {
  for (const Rule& r : rules) {
    if (caseless ? !SameName(name, r.name) : name != r.name) continue;
    if (r.valid(value)) return std::string();
    return kind + (" " + name) + "=" + value + ": the value must be " + r.form;
  }
  return std::string("unknown ") + kind + " " + name;
}

}  // namespace

bool IsHttpUrl(const std::string& value) {
  size_t rest = 0;
  for (const char* scheme : {"http://", "https://"}) {
    std::string s(scheme);
    if (value.size() > s.size() && SameName(value.substr(0, s.size()), scheme)) rest = s.size();
  }
  if (rest == 0) return false;
  for (unsigned char c : value)
    if (c <= ' ' || c == 0x7f) return false;
  size_t end = value.find_first_of("/?#", rest);
  return IsHostPort(value.substr(rest, end == std::string::npos ? std::string::npos : end - rest));
}

// A bracketed IPv6 literal needs at least one character inside: "[]" has close = 1 and fails.
// Otherwise the last colon splits off the port, so "a:b:80" fails, since ':' is not a host
// character. "host:" and ":80" also fail, one on its empty port and the other on its empty host.
bool IsHostPort(const std::string& value) {
  std::string host = value;
  if (!value.empty() && value[0] == '[') {  // an IPv6 literal
    size_t close = value.find(']');
    if (close == std::string::npos || close < 2) return false;
    const std::string rest = value.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !IsPort(rest.substr(1)))) return false;
    for (unsigned char c : value.substr(1, close - 1))
      if (!std::isxdigit(c) && c != ':' && c != '.') return false;
    return true;
  }
  size_t colon = value.rfind(':');
  if (colon != std::string::npos) {
    if (!IsPort(value.substr(colon + 1))) return false;
    host = value.substr(0, colon);
  }
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (!IsHostChar(c)) return false;
  return true;
}

// With at most 18 digits, any accepted value fits in a signed 64-bit integer. An empty value fails
// here, and the OrEmpty rows of the configuration table admit it.
bool IsNumber(const std::string& value) { return !value.empty() && value.size() <= 18 && AllOf(value, isdigit); }

bool IsMd5(const std::string& value) { return value.size() == 32 && AllOf(value, isxdigit); }

// "G-" is case-sensitive and the ten characters after it must be digits or upper-case letters. For
// example, "G-ABC1234567" passes, while "g-ABC1234567" and "G-abc1234567" fail.
bool IsMeasurementId(const std::string& value) {
  if (value.size() != 12 || value.compare(0, 2, "G-") != 0) return false;
  for (unsigned char c : value.substr(2))
    if (!std::isdigit(c) && !std::isupper(c)) return false;
  return true;
}

bool IsFlag(const std::string& value) { return value == "0" || value == "1"; }

// Only whether the list parses matters here; the parsed values are discarded.
bool IsSha256List(const std::string& value) {
  std::vector<std::string> values;
  return platform::ParseSha256List(value, values);
}

// Only CR and LF are refused, so the value stays one line in the ini or XML text. An empty value
// passes.
bool IsText(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

std::string CheckSetting(const std::string& name, const std::string& value) {
  // Section and key names compare without regard to case, as the settings file reads them.
  return Check(kSettingRules, "setting", true, name, value);
}

// Pack calls this only after CheckSetting has refused unknown names, so the fallback that returns
// the name unchanged does not reach the ini there.
std::string SettingName(const std::string& name) {
  for (const Rule& r : kSettingRules)
    if (SameName(name, r.name)) return r.name;
  return name;
}

// Case matters here: "software_id" is reported as unknown, while "Software_id" is checked against
// its rule.
std::string CheckConfig(const std::string& name, const std::string& value) {
  return Check(kConfigRules, "configuration key", false, name, value);
}

}  // namespace packrules
