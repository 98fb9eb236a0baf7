// What the packer lets a copy of the program carry: every deployment setting
// ("Section.Key") and every configuration key it may change, each with the form its
// value must have. A new setting is one row of its table.
#pragma once
#include <string>

namespace packrules {

struct Rule {
  const char* name;                    // "Section.Key" or the configuration key
  bool (*valid)(const std::string&);   // the value's form
  const char* form;                    // that form, for the message
};

// Empty when `value` may be given to deployment setting `name` ("Section.Key"); else
// why not, naming the setting.
std::string CheckSetting(const std::string& name, const std::string& value);
// The setting's name as the table spells it ("report.ga4host" gives "Report.Ga4Host");
// `name` itself when it is unknown.
std::string SettingName(const std::string& name);
// The same for a key of the embedded configuration.
std::string CheckConfig(const std::string& name, const std::string& value);

// The forms, for the tables and their tests.
bool IsHttpUrl(const std::string& value);      // http:// or https://, a host, no blanks
bool IsHostPort(const std::string& value);     // host or host:port
bool IsNumber(const std::string& value);       // decimal digits
bool IsMd5(const std::string& value);          // 32 hexadecimal digits
bool IsMeasurementId(const std::string& value);  // "G-" and ten upper-case letters and digits
bool IsFlag(const std::string& value);         // "0" or "1"
bool IsSha256List(const std::string& value);   // SHA-256 values, ',' ';' or blanks between
bool IsText(const std::string& value);         // anything without a line break
// The form, or empty (a value left empty means "none" for these).
template <bool (*F)(const std::string&)>
bool OrEmpty(const std::string& value) {
  return value.empty() || F(value);
}

}  // namespace packrules
