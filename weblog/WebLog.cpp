/*
 * Implements the reporting object: GETs to the log service, POSTs through the object's shared
 * client_, and analytics envelopes through a client made per call. Three mutexes split the state.
 * settingsMutex_ guards settings_, identityMutex_ guards the guid, user id, location and service
 * address, and answersMutex_ guards the query answer slots. Operations copy the settings through
 * CurrentSettings, then copy identity fields under identityMutex_. Identity work, including its
 * own requests, runs under that lock, while SendUserLog, ReportLog and QueryAnswer send their GET
 * after leaving it. SendUserLog needs a prior successful InitUserIdentity, and every public
 * operation runs inside Guarded.
 */
#include "weblog/WebLog.h"

#include <json/json.h>

#include <thread>

#include "platform/Owned.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "weblog/AnalyticsEnvelope.h"
#include "weblog/HttpText.h"
#include "weblog/UrlText.h"
#include "http/UrlEscape.h"

namespace weblog {

// Registry key under LocalMachine holding "guid" and "user_id"; InitUserIdentity reads it and
// CompleteIdentity writes it.
const char WebLog::kIdentityKey[] = "SOFTWARE\\GuidGuidold";
// The user id that CompleteIdentity gives every identity it completes.
const char WebLog::kDefaultUserId[] = "1001";

namespace {

// Null becomes an empty string, so optional C arguments can be put into queries directly.
std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

// Nothing may leave the library as an exception (its callers may not be C++ at all):
// running out of memory ends the operation with its failure result.
template <typename F>
int32_t Guarded(int32_t failure, F body) {
  // Every exception, not only bad_alloc, becomes the given failure result.
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// Wall-clock milliseconds since the epoch, for envelope timestamps; use time is measured on the
// steady clock instead.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// logService_ starts as the configured address; RefreshServiceAddress may later replace it with
// the address named by the service-address file.
WebLog::WebLog(Settings settings)
    : settings_(std::move(settings)),
      logService_(settings_.logService),
      created_(std::chrono::steady_clock::now()),
      client_(settings_.programFolder, settings_.extraCaBundle) {}

WebLog::~WebLog() = default;

// A copy, so callers use one consistent set of settings without holding the lock during network
// waits.
Settings WebLog::CurrentSettings() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return settings_;
}

int32_t WebLog::SetSetting(const char* name, const char* value) {
  return Guarded(-1, [&] {
    if (!name) return -1;
    // The registry store is the process's, as the registry is the machine's.
    if (std::string(name) == "RegistryFolder") {
      platform::Registry::OverrideFolder(Text(value));
      return 0;
    }
    // The proxy route is the process's too: the desktop's settings, once the host lets
    // GLib's threads in (HttpText.h).
    if (std::string(name) == "DesktopProxy") {
      FollowDesktopProxy(Text(value) == "1");
      return 0;
    }
    // Lock order here is settingsMutex_ then identityMutex_.
    std::lock_guard<std::mutex> lock(settingsMutex_);
    if (!settings_.Set(name, Text(value))) return -1;
    // client_ is given the current places after any accepted setting, not only the ones it uses.
    client_.SetPlaces(settings_.programFolder, settings_.extraCaBundle);
    // Only a new LogService resets logService_, which drops an address fetched from the
    // service-address file.
    if (std::string(name) == "LogService") {
      std::lock_guard<std::mutex> identity(identityMutex_);
      logService_ = settings_.logService;
    }
    return 0;
  });
}

// Pauses grow by 200 ms per attempt: with attempts 3 the waits are 200 ms and then 400 ms. An
// empty base fails without any request.
int WebLog::GetText(const std::string& base, const std::string& pathAndQuery, std::string& body,
                    int attempts, const std::string& extraCa) {
  if (base.empty()) return -1;
  for (int i = 0; i < attempts; ++i) {
    // A growing pause between attempts, never a tight loop against a failing service.
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * i));
    if (HttpGetText(base + pathAndQuery, body, extraCa) == 0) return 0;
  }
  return -1;
}

// --- identity and location ---------------------------------------------------------

void WebLog::RefreshServiceAddress(const Settings& s) {
  std::string text;
  // The caller holds identityMutex_. Without a service-address file nothing is fetched and
  // logService_ stays as it is.
  if (s.serviceAddressFile.empty()) return;
  int got = -1;
  for (int i = 0; i < 3 && got != 0; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * i));
    got = HttpGetText(s.serviceAddressFile, text, s.extraCaBundle);
  }
  // After three failed fetches logService_ is kept. A fetched text that is not one address gives
  // the configured address.
  if (got == 0) logService_ = ServiceAddressFrom(text, s.logService);
}

void WebLog::FillLocation(const Settings& s) {
  // Once an IP and a country are known, no further query is made. A failed parse leaves location_
  // empty, so the next caller asks again.
  if (!location_.ip.empty() && !location_.country.empty()) return;
  // An answer without "success" is asked again, up to five answers in all; the fields
  // come from the successful answer alone.
  for (int i = 0; i < 5; ++i) {
    std::string answer;
    // A failed transfer or an empty body ends the search at once, with no retry.
    if (GetText(s.location, "/csv", answer, 1, s.extraCaBundle) != 0 || answer.empty()) return;
    if (answer.find("success") != std::string::npos) {
      machine::Location found;
      if (machine::ParseLocationCsv(answer, found)) location_ = found;
      return;
    }
  }
}

// A guid_ set by the caller (the stored one) is kept, else a new one is made. userId_ always
// becomes kDefaultUserId, so a stored user id set just before is replaced.
int WebLog::CompleteIdentity(const Settings& s) {
  if (guid_.empty()) guid_ = machine::NewGuidText();
  if (guid_.empty()) return -1;
  FillLocation(s);
  userId_ = kDefaultUserId;
  // A store that cannot be written leaves the identity in memory for this object.
  platform::Registry::SetString(platform::Hive::LocalMachine, kIdentityKey, "guid", guid_);
  platform::Registry::SetString(platform::Hive::LocalMachine, kIdentityKey, "user_id", userId_);
  return 0;
}

int32_t WebLog::InitUserIdentity(const char** guid, const char** userId) {
  return Guarded(-1, [&] {
    Settings s = CurrentSettings();
    std::lock_guard<std::mutex> lock(identityMutex_);
    RefreshServiceAddress(s);
    std::string storedGuid, storedUser;
    int result = 0;
    // Both stored values are needed; if either is missing, a fresh identity is completed.
    if (platform::Registry::GetString(platform::Hive::LocalMachine, kIdentityKey, "guid", storedGuid) &&
        platform::Registry::GetString(platform::Hive::LocalMachine, kIdentityKey, "user_id", storedUser)) {
      std::string answer;
      if (GetText(logService_, "/QueryUser?guid=" + http::EscapeComponent(storedGuid), answer, 3,
                  s.extraCaBundle) != 0) {
        // The service cannot confirm the stored identity: the object keeps what it knows
        // (nothing, when new) and its callers go on; asking again would only delay their
        // reports by another round of time-outs.
      } else if (!platform::Trim(answer).empty()) {
        // A non-empty answer from the service supplies the user id, with surrounding blanks
        // trimmed.
        guid_ = storedGuid;
        userId_ = platform::Trim(answer);
      } else {
        // An empty answer keeps the stored guid, and CompleteIdentity writes the identity back to
        // the store.
        guid_ = storedGuid;
        userId_ = storedUser;
        result = CompleteIdentity(s);
      }
    } else {
      result = CompleteIdentity(s);
    }
    if (result != 0) return -1;
    // The pointers point into guid_ and userId_, so they change when a later call reassigns them.
    if (guid) *guid = guid_.c_str();
    if (userId) *userId = userId_.c_str();
    return 0;
  });
}

// --- the log service's GETs --------------------------------------------------------

int32_t WebLog::SendUserLog(int32_t opId, int32_t result, const char* resultData,
                            int32_t softwareId, int32_t languageId, int32_t siteId,
                            const char* curVersion, const char* email, int32_t activityId,
                            int32_t versionId) {
  return Guarded(-1, [&] {
    if (opId == 0 || softwareId == 0) return -1;
    Settings s = CurrentSettings();
    std::string base, user;
    machine::Location where;
    {
      std::lock_guard<std::mutex> lock(identityMutex_);
      // Without an identity from InitUserIdentity no request is sent; NSISLog therefore tries to
      // get an identity before it logs.
      if (guid_.empty()) return -1;
      // Only opId 10202 records the seconds since the object was created. Other calls reuse the
      // last recorded value, and 0 sends an empty UseTime.
      if (opId == 10202)
        useTime_ = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::steady_clock::now() - created_)
                                             .count());
      FillLocation(s);
      base = logService_;
      user = userId_;
      where = location_;
    }
    uint32_t useTime = useTime_;
    // Texts are escaped and integers are zero-padded, so opId 42 is sent as 00000042.
    std::string query = "/AddUserLog?USER_ID=" + http::EscapeComponent(user) + "&OP_ID=" + Padded(opId) +
                        "&SoftWareID=" + Padded(softwareId) + "&RegEmail=" + http::EscapeComponent(Text(email)) +
                        "&UseTime=" + (useTime ? std::to_string(useTime) : std::string()) +
                        "&Location=" + http::EscapeComponent(where.country) + "&City=" + http::EscapeComponent(where.city) +
                        "&OutIP=" + http::EscapeComponent(where.ip) + "&LanguageId=" + Padded(languageId) +
                        "&Result=" + Padded(result) + "&ResultData=" + http::EscapeComponent(Text(resultData)) +
                        "&SiteID=" + Padded(siteId) + "&CurVersion=" + http::EscapeComponent(Text(curVersion)) +
                        "&ActivityID=" + Padded(activityId) + "&VersionID=" + Padded(versionId);
    std::string answer;
    // A request succeeds only with an answer that has a body.
    return GetText(base, query, answer, 1, s.extraCaBundle) == 0 && !answer.empty() ? 0 : -1;
  });
}

// The slot and *answer change only after a successful GET, under answersMutex_. On failure the
// previous answer and its pointer stay valid.
int WebLog::QueryAnswer(std::string& slot, const char** answer, const std::string& pathAndQuery) {
  Settings s = CurrentSettings();
  std::string base;
  {
    std::lock_guard<std::mutex> lock(identityMutex_);
    base = logService_;
  }
  std::string body;
  if (GetText(base, pathAndQuery, body, 3, s.extraCaBundle) != 0) return -1;
  std::lock_guard<std::mutex> lock(answersMutex_);
  slot.swap(body);
  if (answer) *answer = slot.c_str();
  return 0;
}

int32_t WebLog::QueryTools(const char** answer, int32_t softwareId, int32_t languageId) {
  return Guarded(-1, [&] {
    // Zero ids are refused before any request is made.
    if (softwareId == 0 || languageId == 0) return -1;
    return QueryAnswer(toolsAnswer_, answer,
                       "/QueryTools?LanguageId=" + Padded(languageId) + "&SoftWareID=" + Padded(softwareId));
  });
}

int32_t WebLog::QueryDownloader(const char** answer, int32_t softwareId, int32_t languageId,
                                int32_t siteId) {
  return Guarded(-1, [&] {
    if (softwareId == 0 || languageId == 0 || siteId == 0) return -1;
    return QueryAnswer(downloaderAnswer_, answer,
                       "/QueryDownloader?LanguageId=" + Padded(languageId) + "&SoftWareID=" +
                           Padded(softwareId) + "&SiteID=" + Padded(siteId));
  });
}

int32_t WebLog::ReportLog(int32_t softwareId, const char* email, const char* content,
                          const char* uploadId) {
  return Guarded(-1, [&] {
    // Unlike SendUserLog, no identity is required: the user id and IP may be empty.
    if (softwareId == 0) return -1;
    Settings s = CurrentSettings();
    std::string base, user, ip;
    {
      std::lock_guard<std::mutex> lock(identityMutex_);
      FillLocation(s);
      base = logService_;
      user = userId_;
      ip = location_.ip;
    }
    std::string query = "/ReportLog?USER_ID=" + http::EscapeComponent(user) + "&SoftWareID=" + Padded(softwareId) +
                        "&Email=" + http::EscapeComponent(Text(email)) + "&OutIP=" + http::EscapeComponent(ip) +
                        "&Content=" + http::FormEscape(Text(content)) + "&UploadID=" + http::EscapeComponent(Text(uploadId));
    std::string answer;
    return GetText(base, query, answer, 1, s.extraCaBundle) == 0 && !answer.empty() ? 0 : -1;
  });
}

// --- POSTs ---------------------------------------------------------------------------

int32_t WebLog::SubmitFeedback(int32_t productId, const char* version, const char* email,
                               const char* subject, const char* content, const char* logId) {
  return Guarded(-1, [&] {
    // content is the only required text; the others become empty when null.
    if (productId == 0 || !content) return -1;
    Settings s = CurrentSettings();
    if (s.feedback.empty()) return -1;
    std::string body = "product_id=" + Padded(productId) + "&useremail=" + http::EscapeComponent(Text(email)) +
                       "&content=" + http::EscapeComponent(content) + "&log_id=" + http::EscapeComponent(Text(logId)) +
                       "&version=" + http::EscapeComponent(Text(version)) + "&subject=" + http::EscapeComponent(Text(subject));
    // client_ is shared by the object's POSTs, so its response code and body are read right after
    // this call. Success needs status 200 and a body containing status":200.
    if (client_.Post(s.feedback + "/api/v1/ticket/feedback", std::string(), body) != 0) return -1;
    if (client_.GetResponseCode() != 200) return -1;
    return client_.GetResponse().find("status\":200") != std::string::npos ? 0 : -1;
  });
}

int32_t WebLog::SendEventHit(const char* trackingId, const char* appName, const char* appVersion,
                             const char* category, const char* action, const char* label,
                             const char* extra) {
  return Guarded(-1, [&] {
    // label may be empty. extra is required and is appended unescaped after av's value, so it must
    // already be query text.
    for (const char* required : {trackingId, appName, appVersion, category, action, extra})
      if (!required || !*required) return -2;
    Settings s = CurrentSettings();
    if (s.collectV1Host.empty()) return -1;
    std::string body = "v=1&tid=" + http::EscapeComponent(trackingId) + "&cid=" + machine::ClientId() +
                       "&t=event&ec=" + http::EscapeComponent(category) + "&ea=" + http::EscapeComponent(action) +
                       "&el=" + http::EscapeComponent(Text(label)) + "&an=" + http::EscapeComponent(appName) +
                       "&av=" + http::EscapeComponent(appVersion) + extra;
    std::string proxy = ProxyFromFile(s.workingFolder);
    // The proxy is set on the shared client_ and stays for its later POSTs.
    if (!proxy.empty()) client_.SetProxy(proxy);
    if (client_.Post("http://" + s.collectV1Host + "/collect", std::string(), body) != 0) return -1;
    if (client_.GetResponseCode() != 200) return -1;
    // A 200 answer that does not start with "GIF" gives -3.
    return client_.GetResponse().compare(0, 3, "GIF") == 0 ? 0 : -3;
  });
}

int32_t WebLog::SendGA4Event(const char* queryTail) {
  // Exceptions give -3, the same result as a failed request.
  return Guarded(-3, [&] {
    if (!queryTail || !*queryTail) return -2;
    Settings s = CurrentSettings();
    // The client id is put into the query unescaped; only the tail goes through EscapeGa4Tail.
    std::string url = "https://" + s.ga4Host + "/g/collect?" + Ga4HitQuery(machine::ClientId(), queryTail);
    // A proxy named in "proxy.txt" stays for every later request.
    std::string proxy = ProxyFromFile(s.workingFolder);
    if (!proxy.empty()) client_.SetProxy(proxy);
    if (client_.Post(url, std::string(), std::string()) != 0) return -3;
    // Any status other than 204, including 200, gives -1.
    return client_.GetResponseCode() == 204 ? 0 : -1;
  });
}

int32_t WebLog::SoftDataReport(const char* jsonText) {
  // Exceptions are reported as CURLE_OUT_OF_MEMORY, in the same range as the transfer codes this
  // method returns.
  return Guarded(static_cast<int32_t>(CURLE_OUT_OF_MEMORY), [&] {
    Settings s = CurrentSettings();
    // A fresh client for each call, so a proxy set on it does not carry over to later reports.
    CurlHttpClient client(s.programFolder, s.extraCaBundle);
    EnvelopeFacts f;
    f.sessionId = machine::RunIdentifier();
    std::string url = s.analytics + "/collect";
    // A file named "test" in the working folder sends the report to the test collector at
    // "/collector".
    if (platform::OwnedFile test{std::fopen((s.workingFolder + "/test").c_str(), "rb")})
      url = s.analyticsTest + "/collector";
    {
      std::lock_guard<std::mutex> lock(uidMutex_);
      // The uid is cached once it is non-empty; an empty result is built again on the next call.
      if (uid_.empty()) uid_ = machine::MachineUid();  // tried again until it is built
      f.uid = uid_;
    }
    f.timestampMs = NowMs();
    f.osVersion = machine::OsVersionText();
    std::string body = Json::StyledWriter().write(Envelope(Text(jsonText), f));
    std::string proxy = ProxyFromFile(s.workingFolder);
    if (!proxy.empty()) client.SetProxy(proxy);
    // A nonzero transfer code is returned as it is.
    int rc = client.Post(url, "Content-Type:application/json; charset=utf-8", body);
    if (rc != 0) return rc;
    // The status minus 200: 200 gives 0, 204 gives 4 and 500 gives 300.
    return client.GetResponseCode() - 200;
  });
}

}  // namespace weblog
