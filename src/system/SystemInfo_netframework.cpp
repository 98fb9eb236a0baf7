// Whether the installed product will ask for a newer .NET Framework.
#include "system/SystemInfo.h"

#include "log/DiagnosticLog.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace FuntionImpl {

namespace {

// Splits a dotted version into four numbers, each read by platform::LeadingInteger. All parts are
// zeroed first, so missing parts count as 0: "4.8" gives {4,8,0,0}. A fifth or later piece is
// ignored.
void SplitVersion(const std::string& text, long long parts[4]) {
  for (int i = 0; i < 4; ++i) parts[i] = 0;
  size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    size_t dot = text.find('.', start);
    parts[i] = platform::LeadingInteger(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
}

// Registry key under LocalMachine whose "Version" value holds the installed framework version.
const char kNetFrameworkClient[] = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";

}  // namespace

// ---- .NET Framework check ---------------------------------------------------------

std::string NetFrameworkVersionFromDb(const std::string& dbText) {
  // Read the way the product's own reader does: pieces of at most 1023 characters up
  // to and including a line break; pieces of two characters or fewer are skipped.
  const size_t kPiece = 1023;
  // Only lines after a piece containing "[Settings]" are searched. A piece containing "[Text]"
  // ends the search even if no version has been found yet.
  bool inSettings = false;
  size_t pos = 0;
  while (pos < dbText.size()) {
    size_t nl = dbText.find('\n', pos);
    size_t end = nl == std::string::npos ? dbText.size() : nl + 1;
    // A line longer than 1023 characters is cut, and its remainder is read as the following
    // pieces.
    if (end - pos > kPiece) end = pos + kPiece;
    std::string line = dbText.substr(pos, end - pos);
    pos = end;
    if (line.size() <= 2) continue;
    if (line.find("[Settings]") != std::string::npos) {
      inSettings = true;
      continue;
    }
    if (line.find("[Text]") != std::string::npos) break;
    if (!inSettings) continue;
    size_t eq = line.find('=');
    // Pieces without '=' or starting with '=' cannot hold a setting.
    if (eq == std::string::npos || eq == 0) continue;
    // The key must be exactly "NetFrameworkVersion" up to the '='. The returned value is
    // everything after the '='.
    if (line.compare(0, eq, "NetFrameworkVersion") == 0) return line.substr(eq + 1);
  }
  return std::string();
}

// An empty required version never counts as newer. Otherwise the versions are compared part by
// part, and the first differing part decides. For example, local "4.0.30319" against required
// "4.5" gives {4,0,30319,0} against {4,5,0,0}; at the second part 0 < 5, so the result is true.
bool NetFrameworkIsOlder(const std::string& local, const std::string& required) {
  if (required.empty()) return false;
  long long l[4], r[4];
  SplitVersion(local, l);
  SplitVersion(required, r);
  for (int i = 0; i < 4; ++i)
    if (l[i] != r[i]) return l[i] < r[i];
  return false;
}

bool WillShowNetFrameCheck(const std::string& installDir) {
  std::string db;
  std::string required;
  // A missing file, or one without the setting, leaves required empty, and no check is shown.
  if (platform::ReadFile(installDir + "/NetFrameCheck.db", db)) required = NetFrameworkVersionFromDb(db);
  if (required.empty()) return false;
  std::string local;
  platform::RegValue v;
  if (platform::Registry::GetValue(platform::Hive::LocalMachine, kNetFrameworkClient, "Version", v) &&
      v.type != platform::RegType::Dword)
    local = v.text;
  LOG(INFO) << " LocalNetFrame: " << local << ", NeedNetFrame: " << required;
  return NetFrameworkIsOlder(local, required);
}

}  // namespace FuntionImpl
