// The maker-services simulator: one HTTP server (cpp-httplib) that plays the maker's
// services on free ports of 127.0.0.1, over plain HTTP and over TLS with a certificate
// authority made at start. The server certificate names 127.0.0.1, localhost and
// *.vexlor.localhost, so addresses such as https://dl.vexlor.localhost:PORT/f.exe reach it
// (libcurl resolves *.localhost to the loopback address itself).
//
// Routing is by path only (the Host header is recorded, not used); the same routes answer
// on both ports. In order: handlers and canned answers (Handle, SetAnswer), redirects,
// hosted files, else 404.
//
// Every request is recorded (method, path, query, headers, body) before it is answered.
// All methods are safe to call from any thread while the server runs.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Owned.h"

namespace httplib {
class Server;
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

using SimHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as the simulator received it.
struct SimRequest {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string path;    // without the query, percent escapes decoded
  std::string query;   // raw text after '?', empty when none
  std::string target;  // path and query as sent
  SimHeaders headers;  // as received
  std::string body;
  bool tls = false;    // arrived on the HTTPS port
  std::string peer;    // the address the connection came from ("127.0.0.1")
  long long sequence = 0;  // 1, 2, ... in arrival order
  std::chrono::system_clock::time_point received;  // when it arrived (the server's clock)

  // First value of a header (name without regard to case); empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // First decoded value of a query parameter; empty when absent.
  std::string Param(const std::string& name) const;
  bool HasParam(const std::string& name) const;
  // Fields of a url-encoded form body (the default of a libcurl POST), decoded.
  std::multimap<std::string, std::string> FormFields() const;
  std::string FormField(const std::string& name) const;
};

// A canned or computed answer.
struct SimReply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  SimHeaders headers;  // extra headers, in order
};

// Faults of a hosted file. Stall, Reset, ShortBody, WrongTotal and IgnoreRanges concern
// GET answers; NotFound and ServerError answer HEAD and GET alike.
enum class SimFault {
  None,
  Stall,         // headers, then `faultAfterBytes` body bytes, then nothing for `stallMs`
                 // (-1: until the simulator stops), then the connection is closed
  Reset,         // headers promise the whole answer; the connection is closed after
                 // `faultAfterBytes` body bytes (libcurl: 18, partial file)
  ShortBody,     // a well-formed answer that holds only `faultAfterBytes` bytes of the range
                 // asked for (206 "bytes a-(a+n-1)/total"; without a range: 200 with n bytes)
  WrongTotal,    // Content-Range names `reportedTotal` as the file's total
  IgnoreRanges,  // 200 with the whole file whatever the Range header asks
  NotFound,      // 404
  ServerError,   // `errorStatus` (default 503)
};

struct SimFileOptions {
  std::string contentType = "application/octet-stream";
  SimHeaders extraHeaders;  // added to every answer of the file

  // CDN headers: CF-RAY (an id ending in "-" + edge), CF-Cache-Status and X-Cache.
  bool cdnHeaders = false;
  std::string cfRay = "7d2a1c9e3b4f5a6b-AMS";
  std::string cacheStatus = "HIT";
  std::string xCache = "HIT";
  bool cacheStatusFirst = false;  // CF-Cache-Status before CF-RAY

  SimFault fault = SimFault::None;
  int faultTimes = -1;             // how many answers the fault strikes; -1: every one
  long long faultRangeFrom = -1;   // >= 0: only GETs whose range starts at this offset
  // >= 0 (Stall, Reset): only GETs whose answer reaches this offset of the file, broken
  // off there, however the requests split the file.
  long long faultAtOffset = -1;
  long long faultAfterBytes = -1;  // Stall, Reset, ShortBody; -1: half of the answer
  int stallMs = -1;                // Stall; -1: until the simulator stops
  int errorStatus = 503;           // ServerError (its answer carries `extraHeaders` too)
  bool faultGetsOnly = false;      // NotFound, ServerError: the HEAD probe is answered
  long long reportedTotal = -1;    // WrongTotal; -1: the real size + 1

  // The file changes size: after `changeSizeAfter` answers (HEAD or GET) its size
  // becomes `changeSizeTo` (cut, or filled up with 'Z' bytes). -1: never.
  long long changeSizeTo = -1;
  int changeSizeAfter = 1;

  long long bytesPerSecond = 0;  // rate limit of every body sent; 0: none
};

class MakerSim {
 public:
  using Handler = std::function<SimReply(const SimRequest&)>;

  MakerSim();
  ~MakerSim();  // stops
  MakerSim(const MakerSim&) = delete;
  MakerSim& operator=(const MakerSim&) = delete;

  // Starts both servers on 127.0.0.1; 0 takes a free port. False when the CA, a bind or a
  // listener failed (then nothing runs).
  bool Start(int httpPort = 0, int httpsPort = 0);
  // Ends stalled and rate-limited answers, stops both servers and joins their threads.
  // Idempotent.
  void Stop();
  bool IsStopping() const;

  int HttpPort() const { return httpPort_; }
  int HttpsPort() const { return httpsPort_; }
  // "http://HOST:PORT" + path (path begins with '/').
  std::string HttpUrl(const std::string& path, const std::string& host = "127.0.0.1") const;
  std::string HttpsUrl(const std::string& path, const std::string& host = "127.0.0.1") const;
  std::string Url(const std::string& path, bool tls, const std::string& host = "127.0.0.1") const;

  // The test CA: PEM text, and a file holding it (made by Start, removed with the simulator).
  std::string CaPem() const { return caPem_; }
  std::string CaFile() const { return caFile_; }

  // --- Generic answers -------------------------------------------------------------
  // A handler for `path` (exact, or a prefix when it ends in '*'); method "" or "*" for any.
  // A later registration for the same method and path replaces the earlier one.
  void Handle(const std::string& method, const std::string& path, Handler handler);
  void SetAnswer(const std::string& method, const std::string& path, SimReply reply);
  void Remove(const std::string& method, const std::string& path);

  // --- The download-information service (GET /queryDownloader) ---------------------
  void SetDownloadInfo(const std::string& body, int status = 200);
  static constexpr const char* kDownloadInfoPath = "/queryDownloader";

  // --- File hosting ---------------------------------------------------------------
  void AddFile(const std::string& path, std::string content, SimFileOptions options = {});
  // Streams from a file on disk (never loaded whole); false when it cannot be opened.
  bool AddDiskFile(const std::string& path, const std::string& localPath,
                   SimFileOptions options = {});
  // Changes the options of a hosted file (its counters restart); false when not hosted.
  bool SetFileOptions(const std::string& path, SimFileOptions options);
  void RemoveFile(const std::string& path);

  // --- Redirects (Location is `to` as given: a path keeps scheme and host) ---------
  void AddRedirect(const std::string& from, const std::string& to, int status = 302);
  // `hops` redirects from `from` to `to`: from -> from/hop1 -> ... -> from/hop(N-1) -> to.
  void AddRedirectChain(const std::string& from, const std::string& to, int hops,
                        int status = 302);
  // path -> path/loop -> path -> ...
  void AddRedirectLoop(const std::string& path, int status = 302);

  // --- Records --------------------------------------------------------------------
  std::vector<SimRequest> Requests() const;
  std::vector<SimRequest> RequestsTo(const std::string& path) const;
  size_t CountTo(const std::string& path) const;
  // Waits until at least `count` requests to `path` ("" any path) were recorded, up to
  // `timeoutMs`; true when they were.
  bool WaitForRequests(const std::string& path, size_t count, int timeoutMs) const;
  void ClearRequests();
  // Answers that have sent their bytes before a Stall fault and now hold the connection.
  size_t StallsBegun() const;

  // Sleeps up to `ms`, returning early (false) when the simulator stops. For handlers.
  bool SleepUnlessStopped(int ms) const;

 private:
  struct File;
  struct Route {
    std::string method, path;
    Handler handler;
  };

  void Dispatch(const httplib::Request& req, httplib::Response& res, bool tls);
  bool ServeFile(const SimRequest& rq, httplib::Response& res, const std::shared_ptr<File>& file);
  void WaitUntilListening();
  const Route* FindRoute(const std::string& method, const std::string& path) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // new record, or stopping
  bool stopping_ = false;
  bool started_ = false;
  size_t stallsBegun_ = 0;

  std::vector<Route> routes_;
  std::map<std::string, std::pair<std::string, int>> redirects_;  // from -> (to, status)
  std::map<std::string, std::shared_ptr<File>> files_;
  std::vector<SimRequest> records_;
  long long sequence_ = 0;

  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<httplib::SSLServer> https_;
  std::vector<std::thread> threads_;
  std::atomic<bool> listenEnded_[2] = {{false}, {false}};
  int httpPort_ = 0, httpsPort_ = 0;
  std::string caPem_, caFile_, caDir_;
};

// A port of 127.0.0.1 on which nothing listens: connections are refused.
int RefusedPort();

// A port of 127.0.0.1 that never completes a connection: a listener with a full accept
// queue that is never served, so new connection attempts time out.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int Port() const { return port_; }

 private:
  platform::UniqueFd listener_;
  std::vector<platform::UniqueFd> fillers_;
  int port_ = 0;
};

// Makes the program's HTTPS trust the simulator's CA the way a deployment would: the
// process-wide skin package becomes the built skin package with [Tls] ExtraCaBundle set to
// the simulator's CA file (other settings kept; `extraSettings` "Section.Key" -> value are
// set too), and the deployment settings are reloaded. False when the package cannot be
// built.
bool TrustSimulatorCa(const MakerSim& sim,
                      const std::map<std::string, std::string>& extraSettings = {});
// The same with another CA file (a test server of its own, such as nginx).
bool TrustCaFile(const std::string& caFile,
                 const std::map<std::string, std::string>& extraSettings = {});

// --- Usage collectors --------------------------------------------------------------
// The GA4 collector (POST /g/collect) and the analytics collector (POST /collect; the
// test collector POST /collector). Every hit is in the simulator's record, in arrival
// order. Each answer's status comes from `status(hit)`: by default 204 from the GA4
// collector and 200 from the analytics collectors. A status function may block (for
// example while SleepUnlessStopped(...) is true) to play a collector that never answers.
using SimStatusFn = std::function<int(const SimRequest&)>;
constexpr const char kSimGa4Path[] = "/g/collect";
constexpr const char kSimAnalyticsPath[] = "/collect";
constexpr const char kSimAnalyticsTestPath[] = "/collector";
void ServeGa4Collector(MakerSim& sim, SimStatusFn status = nullptr);
void ServeAnalyticsCollector(MakerSim& sim, SimStatusFn status = nullptr);
// Deployment settings ("Section.Key" -> value, for TrustSimulatorCa or vxpack) that send
// the program's usage reports to the simulator's collectors over HTTPS.
std::map<std::string, std::string> SimReportSettings(const MakerSim& sim);

// --- The reporting library's services (MakerSim_weblog.cpp) --------------------------
// The log service (GET /AddUserLog, /QueryUser, /QueryTools, /QueryDownloader,
// /ReportLog), the service-address file (GET kSimServiceAddressPath, naming the
// simulator's own HTTP address), the feedback endpoint (POST /api/v1/ticket/feedback)
// and the location lookup (GET /csv, kSimLocationAnswer), each with a canned 200 answer
// that SetAnswer replaces; every request is in the record. The version-1 collector
// shares POST /collect with the analytics collector: a form body starting "v=1&" is
// answered with a GIF image.
constexpr const char kSimServiceAddressPath[] = "/downloads/service/softwarelog.txt";
constexpr const char kSimFeedbackPath[] = "/api/v1/ticket/feedback";
constexpr const char kSimLocationAnswer[] =
    "success,United States,US,CA,California,San Francisco,94107,37.7749,-122.4194,"
    "America/Los_Angeles,Example ISP,Example Org,AS64500 Example,203.0.113.7";
void ServeWeblogServices(MakerSim& sim);
// The library's setting names (IWebLog::SetSetting) with the simulator's addresses:
// LogService, ServiceAddressFile, Feedback (HTTPS), CollectV1Host, Location.
std::map<std::string, std::string> SimWeblogSettings(const MakerSim& sim);
// For the analytics collector: answers a version-1 hit as that collector does (true), or
// leaves the reply alone.
bool SimVersion1Answer(const SimRequest& hit, SimReply& reply);
