#include "report/HttpReportDelivery.h"

#include <curl/curl.h>
#include <json/json.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/CLibcurlTool.h"
#include "net/CurlHandles.h"
#include "net/HttpTls.h"
#include "package/DeploymentSettings.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "report/Ga4Hit.h"
#include "report/MachineFacts.h"
#include "system/SystemInfo.h"

namespace {

// The collectors' answers are not looked at; whatever they send beyond this is dropped.
constexpr size_t kAnswerCap = 64 * 1024;

size_t KeepAnswer(char* data, size_t size, size_t count, void* out) {
  std::string* text = static_cast<std::string*>(out);
  size_t n = size * count;
  if (text->size() < kAnswerCap) text->append(data, std::min(n, kAnswerCap - text->size()));
  return n;
}

template <typename T>
void Set(CURL* curl, CURLoption option, T value, CURLcode& rc) {
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
}

std::string CurrentDirectory() {
  char buf[4096];
  return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

bool RandomBytes(unsigned char* out, int n) { return RAND_bytes(out, n) == 1; }

const char kIdentityKey[] = "SOFTWARE\\GuidGuidold";

// A member of the event document with its own type, else the default.
Json::Value Member(const Json::Value& doc, const char* key, const Json::Value& def) {
  return doc.isMember(key) ? doc[key] : def;
}

}  // namespace

std::shared_ptr<HttpReportDelivery> HttpReportDelivery::FromSettings() {
  Endpoints e;
  e.ga4Host = deployment::Get("Report", "Ga4Host");
  e.analytics = deployment::Get("Report", "AnalyticsCollector");
  e.analyticsTest = deployment::Get("Report", "AnalyticsTestCollector");
  return std::make_shared<HttpReportDelivery>(e, CurrentDirectory());
}

HttpReportDelivery::HttpReportDelivery(Endpoints endpoints, std::string workingFolder)
    : endpoints_(std::move(endpoints)), workingFolder_(std::move(workingFolder)) {}

std::string HttpReportDelivery::ProxyFromFile(const std::string& folder) {
  platform::OwnedFile f(std::fopen((folder + "/proxy.txt").c_str(), "rb"));
  if (!f) return std::string();
  char word[255] = {0};
  if (std::fscanf(f.get(), "%254s", word) != 1) return std::string();
  return word;
}

std::string HttpReportDelivery::CurrentProxy() {
  std::string fromFile = ProxyFromFile(workingFolder_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fromFile.empty()) proxy_ = fromFile;
  return proxy_;
}

HttpReportDelivery::Answer HttpReportDelivery::Post(const std::string& url,
                                                   const std::string& headerLine,
                                                   const std::string& body) {
  Answer answer;
  std::string proxy = CurrentProxy();
  CLibcurlTool tool;
  tool.m_pCurl.reset(curl_easy_init());
  CURL* curl = tool.m_pCurl.get();
  if (!curl) {
    answer.curlCode = CURLE_FAILED_INIT;
    return answer;
  }
  net::CurlList headers;
  if (!headerLine.empty()) headers.reset(curl_slist_append(nullptr, headerLine.c_str()));
  std::string received;
  CURLcode rc = CURLE_OK;
  Set(curl, CURLOPT_URL, url.c_str(), rc);
  Set(curl, CURLOPT_NOSIGNAL, 1L, rc);
  Set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), rc);
  Set(curl, CURLOPT_ACCEPT_ENCODING, "", rc);
  Set(curl, CURLOPT_CONNECTTIMEOUT, 30L, rc);
  Set(curl, CURLOPT_TIMEOUT, 40L, rc);
  Set(curl, CURLOPT_FOLLOWLOCATION, 1L, rc);
  Set(curl, CURLOPT_MAXREDIRS, 5L, rc);
  Set(curl, CURLOPT_WRITEFUNCTION, KeepAnswer, rc);
  Set(curl, CURLOPT_WRITEDATA, &received, rc);
  if (!proxy.empty()) Set(curl, CURLOPT_PROXY, proxy.c_str(), rc);
  if (headers) Set(curl, CURLOPT_HTTPHEADER, headers.get(), rc);
  Set(curl, CURLOPT_POST, 1L, rc);
  Set(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()), rc);
  Set(curl, CURLOPT_POSTFIELDS, body.c_str(), rc);
  if (rc == CURLE_OK) rc = httptls::ApplyTls(curl);
  // A refused option would change what is sent: no request then.
  if (rc == CURLE_OK) rc = curl_easy_perform(curl);
  answer.curlCode = static_cast<int>(rc);
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

int HttpReportDelivery::SendGA4Event(const char* queryTail) {
  if (!queryTail || !*queryTail) return -2;
  std::string url = "https://" + endpoints_.ga4Host + "/g/collect?" +
                    ga4::HitQuery(machine::ClientId(), queryTail);
  Answer a = Post(url, std::string(), std::string());
  if (a.curlCode != 0) return -3;
  return a.status == 204 ? 0 : -1;
}

std::string HttpReportDelivery::SessionId() {
  static const std::string id = [] {
    unsigned char b[16];
    if (!RandomBytes(b, sizeof(b))) return std::string();
    char text[33];
    std::snprintf(text, sizeof(text),
                  "%02X%02X%02X%02X%02X%02X%02x%02x%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                  b[15]);
    return std::string(text);
  }();
  return id;
}

Json::Value HttpReportDelivery::Envelope(const std::string& jsonText, const EnvelopeFacts& f) {
  Json::Value doc(Json::objectValue);
  {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value parsed;
    std::string errs;
    if (reader->parse(jsonText.data(), jsonText.data() + jsonText.size(), &parsed, &errs) &&
        parsed.isObject())
      doc = parsed;
  }
  const Json::Value empty(""), zero(0), null;
  Json::Value common(Json::objectValue);
  common["uid"] = f.uid;
  common["session_id"] = f.sessionId;
  common["pid"] = Member(doc, "pid", zero);
  for (const char* k : {"brand", "model", "channel", "product", "product_version", "email", "phone",
                        "tools_version", "tools_lang", "kit_type"})
    common[k] = Member(doc, k, empty);
  common["is_new"] = Member(doc, "is_new", zero);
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
    p["ext"]["parent_pid"] = Member(doc, "monitor_main_pid", zero);
    p["ext"]["pid"] = Member(doc, "monitor_sub_pid", zero);
    p["ext"]["ext_others"] = Member(doc, "monitor_ext1", empty);
    p["user_ext"] = Member(doc, "monitor_user_ext", empty);
    env["monitor"] = m;
  }
  env["ts"] = static_cast<Json::Int64>(f.timestampMs);
  return env;
}

int HttpReportDelivery::SoftDataReport(const char* jsonText) {
  std::string base = endpoints_.analytics + "/collect";
  if (platform::OwnedFile test{std::fopen((workingFolder_ + "/test").c_str(), "rb")})
    base = endpoints_.analyticsTest + "/collector";

  EnvelopeFacts f;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uid_.empty()) uid_ = machine::MachineUid();  // tried again until it is built
    f.uid = uid_;
  }
  f.sessionId = SessionId();
  float version = 0;
  f.osVersion = FuntionImpl::GetOsNameAndVersion(version) +
                (FuntionImpl::IsWow64() ? " x64" : " x32");
  f.timestampMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  Json::StyledWriter writer;
  std::string body = writer.write(Envelope(jsonText ? jsonText : "", f));
  Answer a = Post(base, "Content-Type:application/json; charset=utf-8", body);
  if (a.curlCode != 0) return a.curlCode;
  return static_cast<int>(a.status - 200);
}

int HttpReportDelivery::InitUserIdentity(const char** guid, const char** userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (guid_.empty()) {
    // The stored identity when there is one; otherwise one for this run. Confirming it
    // with the maker's log service and storing a new one is the reporting library's.
    std::string g, u;
    if (platform::Registry::GetString(platform::Hive::LocalMachine, kIdentityKey, "guid", g) &&
        platform::Registry::GetString(platform::Hive::LocalMachine, kIdentityKey, "user_id", u) &&
        !g.empty()) {
      guid_ = g;
      userId_ = u;
    } else {
      unsigned char b[16];
      if (!RandomBytes(b, sizeof(b))) return -1;
      char text[40];
      std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                    b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                    b[13], b[14], b[15]);
      guid_ = text;
      userId_ = "1001";
    }
  }
  if (guid) *guid = guid_.c_str();
  if (userId) *userId = userId_.c_str();
  return 0;
}
