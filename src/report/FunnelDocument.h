// The funnel JSON document of one usage event, and the daily record "galog.json" in
// the work folder that supplies its `is_new` and `entry` members.
#pragma once
#include <cstdint>
#include <string>

namespace report {

namespace funnel {

// What the document takes from the program and its main window.
struct Facts {
  bool isNew = false;
  std::string product;
  std::string productVersion;  // empty while there is no main window
  std::string crossEndId;      // empty without a main window or after a failed cross-end check
  std::string toolsVersion;
  std::string toolsLang;       // empty while there is no main window
  bool kitDownloader = false;
  int32_t mainPid = 0;
  const char* entry = nullptr;  // "install", "update", "icon" for the first document only
};

struct Event {
  std::string eventType, coreFuncName;
  int32_t funcStep = 0;
  std::string category, action, label;
  bool toolkit = false;
};

// The document as text (styled writer: tab indentation, final line feed).
std::string BuildDocument(const Facts& facts, const Event& event);

// "galog.json" in the work folder; empty without a work folder (the checks then touch
// no file).
std::string RecordPath(const std::string& workFolder);

// Daily check: true on the first start of the day (creates or updates the record).
bool DailyCheck(const std::string& galogPath);

// Entry check: 0 "install", 1 "update", 2 "icon".
int EntryCheck(const std::string& galogPath, const std::string& toolsVersion);
const char* EntryName(int entryCheckResult);

}  // namespace funnel

}  // namespace report
