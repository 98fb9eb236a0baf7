/*
 * Builds the analytics envelope for one event document. The text is parsed as JSON. Known members
 * are copied into a "common" block, with a typed default for each one that is absent, beside fixed
 * fields and the caller's facts. Optional "start" and "monitor" blocks follow, then the timestamp.
 * Member is the single place where presence decides between the document's value and the default.
 */
#include "weblog/AnalyticsEnvelope.h"

#include <memory>

namespace weblog {

namespace {

// A member of the event document with its own type, else the default.
Json::Value Member(const Json::Value& doc, const char* key, const Json::Value& def) {
  // A present member is kept as it is, even when it is null or of another type; only an absent key
  // takes `def`.
  return doc.isMember(key) ? doc[key] : def;
}

}  // namespace

Json::Value Envelope(const std::string& jsonText, const EnvelopeFacts& f) {
  Json::Value doc(Json::objectValue);
  {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value parsed;
    std::string errs;
    // A parse error, or valid JSON that is not an object such as "[1,2]", leaves `doc` empty, so
    // every member below takes its default.
    if (reader->parse(jsonText.data(), jsonText.data() + jsonText.size(), &parsed, &errs) &&
        parsed.isObject())
      doc = parsed;
  }
  // Three kinds of default: an empty string, integer zero and JSON null, chosen per key below.
  const Json::Value empty(""), zero(0), null;
  Json::Value common(Json::objectValue);
  common["uid"] = f.uid;
  common["session_id"] = f.sessionId;
  common["pid"] = Member(doc, "pid", zero);
  for (const char* k : {"brand", "model", "channel", "product", "product_version", "email", "phone",
                        "tools_version", "tools_lang", "kit_type"})
    common[k] = Member(doc, k, empty);
  common["is_new"] = Member(doc, "is_new", zero);
  // These two are fixed whatever the document says.
  common["mac"] = "";
  common["os"] = "Win";
  common["os_version"] = f.osVersion;
  for (const char* k : {"is_vip", "is_login", "cross_end_id", "source_type"})
    common[k] = Member(doc, k, null);
  Json::Value env(Json::objectValue);
  env["common"] = common;
  if (doc.isMember("entry")) env["start"]["entry"] = doc["entry"];
  env["actions"] = Member(doc, "actions", null);
  if (doc.isMember("monitor_type")) {
    Json::Value m(Json::objectValue);
    // Absent times default to a 64-bit zero rather than the plain `zero`.
    const Json::Value zero64(static_cast<Json::Int64>(0));
    m["monitor_type"] = doc["monitor_type"];
    m["guid"] = Member(doc, "monitor_guid", empty);
    Json::Value& p = m["param"];
    p["start_time"] = Member(doc, "monitor_start_time", zero64);
    p["error_time"] = Member(doc, "monitor_error_time", zero64);
    p["line_id"] = Member(doc, "monitor_line_id", zero);
    p["error_code"] = Member(doc, "monitor_error_code", empty);
    p["total_memory"] = Member(doc, "monitor_total_memory", empty);
    p["remain_memory"] = Member(doc, "monitor_remain_memory", empty);
    // Flat monitor_* keys are renamed into nested objects, for example monitor_main_pid becomes
    // param.ext.parent_pid.
    p["ext"]["parent_pid"] = Member(doc, "monitor_main_pid", zero);
    p["ext"]["pid"] = Member(doc, "monitor_sub_pid", zero);
    p["ext"]["ext_others"] = Member(doc, "monitor_ext1", empty);
    p["user_ext"] = Member(doc, "monitor_user_ext", empty);
    env["monitor"] = m;
  }
  env["ts"] = static_cast<Json::Int64>(f.timestampMs);
  return env;
}

}  // namespace weblog
