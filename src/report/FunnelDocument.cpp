/*
 * Builds the JSON funnel document for one usage event and keeps the record galog.json that feeds
 * its is_new and entry members. DailyCheck and EntryCheck each read the whole record, change only
 * their own members and write it all back, so the date members and the version member share one
 * file. With an empty path both checks touch no file.
 */
#include "report/FunnelDocument.h"

#include <json/json.h>

#include <ctime>
#include <memory>
#include <sstream>

#include "platform/Paths.h"

namespace report {

namespace funnel {

namespace {

// An unreadable or unparsable record reads as an object without members.
Json::Value ReadRecord(const std::string& path) {
  std::string text;
  Json::Value v(Json::objectValue);
  // A missing file, or text that is not a JSON object, reads as an object without members.
  if (!platform::ReadFile(path, text)) return v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  Json::Value parsed;
  std::string errs;
  if (reader->parse(text.data(), text.data() + text.size(), &parsed, &errs) && parsed.isObject())
    return parsed;
  return v;
}

void WriteRecord(const std::string& path, const Json::Value& v) {
  Json::StyledWriter w;  // three-space indentation
  platform::WriteFileAtomic(path, w.write(v));
}

int IntMember(const Json::Value& v, const char* key) {
  const Json::Value& m = v[key];
  // A missing or non-integer member gives -1, which no year, month or day equals, so such a record
  // never counts as today's.
  return m.isInt() ? m.asInt() : -1;
}

}  // namespace

std::string BuildDocument(const Facts& f, const Event& e) {
  Json::Value doc(Json::objectValue);
  doc["is_new"] = f.isNew ? 1 : 0;
  doc["brand"] = "PC";
  doc["model"] = "PC";
  doc["product"] = f.product;
  doc["product_version"] = f.productVersion;
  doc["email"] = "";
  doc["phone"] = "";
  doc["cross_end_id"] = f.crossEndId;
  doc["source_type"] = "downloader";
  doc["tools_version"] = f.toolsVersion;
  doc["tools_lang"] = f.toolsLang;
  doc["kit_type"] = e.toolkit ? 2 : (f.kitDownloader ? 1 : 0);
  Json::Value actions(Json::objectValue);
  actions["event_category"] = e.category;
  actions["event_action"] = e.action;
  actions["event_label"] = e.label;
  if (!e.coreFuncName.empty()) {
    actions["core_func_name"] = e.coreFuncName;
    actions["func_step"] = e.funcStep;
  }
  actions["event_type"] = e.eventType.empty() ? std::string("event") : e.eventType;
  doc["actions"] = actions;
  if (f.entry) doc["entry"] = f.entry;
  doc["pid"] = f.mainPid;
  Json::StreamWriterBuilder b;
  b["indentation"] = "\t";
  // writeString ends without a line feed, so one is appended; the builder's tab replaces the
  // default indentation.
  return Json::writeString(b, doc) + "\n";
}

bool DailyCheck(const std::string& path) {
  if (path.empty()) return true;  // no work folder: nothing to remember
  time_t now = time(nullptr);
  tm lt;
  localtime_r(&now, &lt);
  Json::Value v = ReadRecord(path);
  // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 is compared and stored as month 1.
  if (platform::FileExists(path) && IntMember(v, "year") == lt.tm_year + 1900 &&
      IntMember(v, "month") == lt.tm_mon + 1 && IntMember(v, "day") == lt.tm_mday)
    return false;
  v["year"] = lt.tm_year + 1900;
  v["month"] = lt.tm_mon + 1;
  v["day"] = lt.tm_mday;
  WriteRecord(path, v);
  return true;
}

int EntryCheck(const std::string& path, const std::string& toolsVersion) {
  if (path.empty()) return 0;
  Json::Value v = ReadRecord(path);
  const Json::Value& stored = v["version"];
  // No file or no stored version gives 0, install. A version of another type or value gives 1,
  // update. The same version gives 2, icon, and returns without writing.
  int result = 0;
  if (!platform::FileExists(path) || stored.isNull()) result = 0;
  else if (!stored.isString() || stored.asString() != toolsVersion) result = 1;
  else return 2;
  v["version"] = toolsVersion;
  WriteRecord(path, v);
  return result;
}

std::string RecordPath(const std::string& workFolder) {
  return workFolder.empty() ? std::string() : workFolder + "/galog.json";
}

const char* EntryName(int r) {
  // Any value other than 1 or 2, including EntryCheck's 0, names an install.
  return r == 1 ? "update" : r == 2 ? "icon" : "install";
}

}  // namespace funnel

}  // namespace report
