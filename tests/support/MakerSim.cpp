#include "MakerSim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "package/DeploymentSettings.h"
#include "TestCa.h"
#include "TestUtil.h"
#include "platform/IniFile.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"

namespace {

// Upper bound of one content-provider call: each call sends at most 64 KiB.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kPoolThreads = 48;  // stalled answers hold a thread each

// The size check comes first, so strcasecmp only decides between names of equal length; "range"
// matches "Range".
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// httplib's parser decodes names and values; empty text gives an empty map without calling it.
std::multimap<std::string, std::string> ParseQuery(const std::string& text) {
  httplib::Params params;
  if (!text.empty()) httplib::detail::parse_query_text(text, params);
  return std::multimap<std::string, std::string>(params.begin(), params.end());
}

// "bytes=a-b", "bytes=a-", "bytes=-n" (the first range only). False when absent or not
// of that form. `last` is -1 for an open end; a suffix gives first -1 and last n.
bool ParseRange(const std::string& header, long long& first, long long& last) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0) return false;
  std::string range = header.substr(prefix.size());
  // Only the first range counts: "bytes=100-199,300-" becomes "100-199", which gives first 100 and
  // last 199.
  size_t comma = range.find(',');
  if (comma != std::string::npos) range.erase(comma);
  size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  std::string a = range.substr(0, dash), b = range.substr(dash + 1);
  auto number = [](const std::string& t, long long& out) {
    // Digits only, so signs or spaces fail: "bytes= 5-" is not a range.
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoll(t.c_str(), nullptr, 10);
    return true;
  };
  // Suffix form: "bytes=-500" gives first -1 and last 500.
  if (a.empty()) {
    first = -1;
    return number(b, last);
  }
  if (!number(a, first)) return false;
  if (b.empty()) {
    last = -1;
    return true;
  }
  // A reversed range such as "bytes=200-100" is rejected.
  return number(b, last) && last >= first;
}

void AddHeaders(httplib::Response& res, const SimHeaders& headers) {
  for (const auto& h : headers) res.set_header(h.first.c_str(), h.second);
}

}  // namespace

// --- SimRequest -------------------------------------------------------------------

std::string SimRequest::Header(const std::string& name) const {
  // Linear scan in received order; the first match wins.
  for (const auto& h : headers)
    if (SameText(h.first, name)) return h.second;
  return std::string();
}

bool SimRequest::HasHeader(const std::string& name) const {
  for (const auto& h : headers)
    if (SameText(h.first, name)) return true;
  return false;
}

// Parses the query again on every call; nothing is cached.
std::string SimRequest::Param(const std::string& name) const {
  auto params = ParseQuery(query);
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

bool SimRequest::HasParam(const std::string& name) const { return ParseQuery(query).count(name) > 0; }

// The body goes through the same query parser, so only url-encoded bodies give fields.
std::multimap<std::string, std::string> SimRequest::FormFields() const { return ParseQuery(body); }

std::string SimRequest::FormField(const std::string& name) const {
  auto fields = FormFields();
  auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

// --- Hosted files -----------------------------------------------------------------

struct MakerSim::File {
  std::shared_ptr<const std::string> memory;  // or a disk file:
  // Used when `memory` is null; closed when the last shared owner of the record goes.
  platform::UniqueFd fd;
  // Size taken once by AddDiskFile; later changes on disk are not seen.
  long long diskSize = 0;
  SimFileOptions options;
  // Counted under mutex_ by ServeFile and compared with changeSizeAfter.
  int answers = 0;      // HEAD and GET answers given
  // Decremented each time a fault strikes; at 0 the fault stops, and -1 never reaches 0.
  int faultsLeft = -1;  // -1: no limit

  long long BaseSize() const { return memory ? static_cast<long long>(memory->size()) : diskSize; }

  // Copies bytes [offset, offset+n) of a file of logical size `size` (bytes past the
  // stored content are 'Z'). False when the disk read failed.
  bool Read(long long offset, size_t n, char* out) const {
    // Example: base 10, offset 8, n 5 gives stored 2, so bytes 8 and 9 are copied and 3 'Z' bytes
    // follow; at offset 12 everything is 'Z'.
    long long base = BaseSize();
    size_t stored = offset >= base ? 0 : static_cast<size_t>(std::min<long long>(n, base - offset));
    if (stored > 0) {
      if (memory) {
        std::copy_n(memory->data() + offset, stored, out);
      } else {
        size_t done = 0;
        // pread may return fewer bytes, so it loops; 0 (end of file) or an error ends the read
        // with false.
        while (done < stored) {
          ssize_t r = ::pread(fd.get(), out + done, stored - done, offset + static_cast<long long>(done));
          if (r <= 0) return false;
          done += static_cast<size_t>(r);
        }
      }
    }
    std::fill(out + stored, out + n, 'Z');
    return true;
  }
};

// --- Life cycle -------------------------------------------------------------------

MakerSim::MakerSim() = default;

// Stop comes first, so no answer still reads a file or the CA while they are removed.
MakerSim::~MakerSim() {
  Stop();
  if (!caFile_.empty()) std::remove(caFile_.c_str());
  if (!caDir_.empty()) ::rmdir(caDir_.c_str());
}

bool MakerSim::Start(int httpPort, int httpsPort) {
  // A second Start returns false without touching the running servers.
  if (started_) return false;
  testca::TestCa ca("Vexlor Simulator Test CA");
  if (!ca.IsValid()) return false;
  testca::KeyAndCert server = ca.IssueServer({"localhost", "*.vexlor.localhost"}, {"127.0.0.1"});
  if (!server.IsValid()) return false;
  caPem_ = ca.CertPem();
  try {
    caDir_ = testutil::MakeTempDir("makersim");
  } catch (...) {
    return false;
  }
  caFile_ = caDir_ + "/ca.pem";
  if (!ca.WriteCertPem(caFile_)) return false;

  http_.reset(new httplib::Server());
  https_.reset(new httplib::SSLServer(server.Cert(), server.Key()));
  if (!https_->is_valid()) return false;

  struct Setup {
    httplib::Server* server;
    bool tls;
  };
  for (Setup s : {Setup{http_.get(), false}, Setup{https_.get(), true}}) {
    httplib::Server& srv = *s.server;
    bool tls = s.tls;
    // Each server gets its own pool of kPoolThreads workers.
    srv.new_task_queue = [] { return new httplib::ThreadPool(kPoolThreads); };
    // Short keep-alive so that Stop does not wait long for idle client connections.
    srv.set_keep_alive_timeout(2);
    srv.set_keep_alive_max_count(100);  // as real file servers allow
    srv.set_read_timeout(10, 0);
    srv.set_write_timeout(10, 0);
    // The tls flag is captured per server, so each record tells which port it arrived on.
    auto handler = [this, tls](const httplib::Request& req, httplib::Response& res) {
      Dispatch(req, res, tls);
    };
    // Every method and path goes to Dispatch; httplib sends HEAD to the Get handlers, so HEAD is
    // covered too.
    srv.Get(".*", handler);
    srv.Post(".*", handler);
    srv.Put(".*", handler);
    srv.Patch(".*", handler);
    srv.Delete(".*", handler);
    srv.Options(".*", handler);
  }

  // Port 0 takes whatever bind_to_any_port returns (-1 on failure); a given port such as 8080
  // stays 8080, or becomes -1 when its bind fails.
  httpPort_ = httpPort ? (http_->bind_to_port("127.0.0.1", httpPort) ? httpPort : -1)
                       : http_->bind_to_any_port("127.0.0.1");
  httpsPort_ = httpsPort ? (https_->bind_to_port("127.0.0.1", httpsPort) ? httpsPort : -1)
                         : https_->bind_to_any_port("127.0.0.1");
  // Both servers are dropped and the ports zeroed; started_ stays false, so Stop and
  // WaitUntilListening skip the wait.
  if (httpPort_ <= 0 || httpsPort_ <= 0) {
    http_.reset();
    https_.reset();
    httpPort_ = httpsPort_ = 0;
    return false;
  }
  // The sockets listen already; the threads only accept.
  listenEnded_[0] = listenEnded_[1] = false;
  threads_.emplace_back([this] {
    http_->listen_after_bind();
    listenEnded_[0] = true;
  });
  threads_.emplace_back([this] {
    https_->listen_after_bind();
    listenEnded_[1] = true;
  });
  started_ = true;
  // Start returns only once both accept loops run or have ended.
  WaitUntilListening();
  return true;
}

void MakerSim::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first caller goes on; the destructor's call after an explicit Stop returns here.
    if (stopping_) return;
    stopping_ = true;
  }
  // Wakes content providers stalled until stop and handlers in SleepUnlessStopped, so their pool
  // threads finish; destroying the servers below joins those pools and would otherwise wait on
  // them.
  changed_.notify_all();
  // The library's stop() does nothing before its accept loop runs.
  WaitUntilListening();
  // stop makes listen_after_bind return, so the joins below end.
  if (http_) http_->stop();
  if (https_) https_->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // Destroying the servers joins their worker pools.
  http_.reset();
  https_.reset();
}

void MakerSim::WaitUntilListening() {
  if (!started_) return;
  auto running = [this](int i) {
    // A server counts as up when its accept loop runs or has already returned.
    return listenEnded_[i] || (i == 0 ? http_->is_running() : https_->is_running());
  };
  while (!running(0) || !running(1)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool MakerSim::IsStopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

bool MakerSim::SleepUnlessStopped(int ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // True after sleeping the whole time; false at once, or as soon as Stop sets stopping_. After
  // Stop, SleepUnlessStopped(100) returns false without waiting.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

std::string MakerSim::Url(const std::string& path, bool tls, const std::string& host) const {
  return std::string(tls ? "https://" : "http://") + host + ":" +
         std::to_string(tls ? httpsPort_ : httpPort_) + path;
}
std::string MakerSim::HttpUrl(const std::string& path, const std::string& host) const {
  return Url(path, false, host);
}
std::string MakerSim::HttpsUrl(const std::string& path, const std::string& host) const {
  return Url(path, true, host);
}

// --- Configuration ----------------------------------------------------------------

void MakerSim::Handle(const std::string& method, const std::string& path, Handler handler) {
  // "*" is stored as the empty method, which FindRoute treats as any method.
  std::string m = method == "*" ? std::string() : method;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& r : routes_) {
    if (r.method == m && r.path == path) {
      // Replacing keeps the route's place in routes_.
      r.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back(Route{m, path, std::move(handler)});
}

void MakerSim::SetAnswer(const std::string& method, const std::string& path, SimReply reply) {
  // The reply is copied into the handler, so every matching request gets the same answer.
  Handle(method, path, [reply](const SimRequest&) { return reply; });
}

void MakerSim::Remove(const std::string& method, const std::string& path) {
  // Maps "*" the same way as Handle, so Remove("*", p) removes what Handle("*", p) added.
  std::string m = method == "*" ? std::string() : method;
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.erase(std::remove_if(routes_.begin(), routes_.end(),
                               [&](const Route& r) { return r.method == m && r.path == path; }),
                routes_.end());
}

void MakerSim::SetDownloadInfo(const std::string& body, int status) {
  SimReply reply;
  reply.status = status;
  reply.body = body;
  reply.contentType = "text/xml; charset=utf-8";
  // Replaces any earlier GET answer for kDownloadInfoPath.
  SetAnswer("GET", kDownloadInfoPath, reply);
}

void MakerSim::AddFile(const std::string& path, std::string content, SimFileOptions options) {
  // A new record replaces any file at the same path; answers in flight keep the old record through
  // their shared_ptr.
  auto file = std::make_shared<File>();
  file->memory = std::make_shared<const std::string>(std::move(content));
  file->faultsLeft = options.faultTimes;
  file->options = std::move(options);
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path] = file;
}

bool MakerSim::AddDiskFile(const std::string& path, const std::string& localPath,
                           SimFileOptions options) {
  auto file = std::make_shared<File>();
  file->fd.reset(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file->fd) return false;
  // Seeking to the end gives the size; the descriptor is only ever read later with pread, which
  // ignores this position.
  off_t size = ::lseek(file->fd.get(), 0, SEEK_END);
  if (size < 0) return false;
  file->diskSize = size;
  file->faultsLeft = options.faultTimes;
  file->options = std::move(options);
  std::lock_guard<std::mutex> lock(mutex_);
  files_[path] = file;
  return true;
}

bool MakerSim::SetFileOptions(const std::string& path, SimFileOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  // A new record, so answers in flight keep the options they started with.
  auto file = std::make_shared<File>();
  file->memory = it->second->memory;
  if (it->second->fd) {
    // dup gives the new record its own descriptor, so the old one can close without affecting it.
    file->fd.reset(::dup(it->second->fd.get()));
    if (!file->fd) return false;
  }
  file->diskSize = it->second->diskSize;
  // The counters restart: faultsLeft from the new faultTimes, and answers at 0 by default.
  file->faultsLeft = options.faultTimes;
  file->options = std::move(options);
  it->second = file;
  return true;
}

void MakerSim::RemoveFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.erase(path);
}

void MakerSim::AddRedirect(const std::string& from, const std::string& to, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later redirect from the same path replaces the earlier one.
  redirects_[from] = {to, status};
}

void MakerSim::AddRedirectChain(const std::string& from, const std::string& to, int hops,
                                int status) {
  std::string current = from;
  // Example with hops 3: from -> from/hop1 -> from/hop2 -> to. With hops 1 it is from -> to; 0 or
  // fewer add nothing.
  for (int i = 1; i < hops; ++i) {
    std::string next = from + "/hop" + std::to_string(i);
    AddRedirect(current, next, status);
    current = next;
  }
  if (hops > 0) AddRedirect(current, to, status);
}

void MakerSim::AddRedirectLoop(const std::string& path, int status) {
  // Two entries pointing at each other, so a client following them never ends.
  AddRedirect(path, path + "/loop", status);
  AddRedirect(path + "/loop", path, status);
}

// --- Records ----------------------------------------------------------------------

std::vector<SimRequest> MakerSim::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers can read it while requests keep arriving.
  return records_;
}

std::vector<SimRequest> MakerSim::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SimRequest> out;
  for (const auto& r : records_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t MakerSim::CountTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(records_.begin(), records_.end(),
                                           [&](const SimRequest& r) { return r.path == path; }));
}

bool MakerSim::WaitForRequests(const std::string& path, size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty path counts every record; the predicate is checked again on each notify_all from
  // Dispatch.
  auto enough = [&] {
    size_t n = 0;
    for (const auto& r : records_)
      if (path.empty() || r.path == path) ++n;
    return n >= count;
  };
  // At the timeout wait_for returns the predicate's last result.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), enough);
}

size_t MakerSim::StallsBegun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stallsBegun_;
}

void MakerSim::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  // sequence_ is not reset, so later requests keep numbering from where they were.
  records_.clear();
}

// --- Answers ----------------------------------------------------------------------

const MakerSim::Route* MakerSim::FindRoute(const std::string& method, const std::string& path) const {
  // Called with mutex_ held. Ties keep the earlier route, because only a strictly higher score
  // replaces it.
  const Route* best = nullptr;
  size_t bestLength = 0;
  for (const auto& r : routes_) {
    // An empty method matches any; a GET route also answers HEAD.
    if (!r.method.empty() && r.method != method && !(method == "HEAD" && r.method == "GET"))
      continue;
    bool exact = r.path == path;
    bool prefix = !r.path.empty() && r.path.back() == '*' &&
                  path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0;
    if (!exact && !prefix) continue;
    // An exact path wins over a prefix; a method of its own over "any".
    size_t score = (exact ? 1000000 : r.path.size()) * 2 + (r.method.empty() ? 0 : 1);
    if (!best || score > bestLength) {
      best = &r;
      bestLength = score;
    }
  }
  return best;
}

void MakerSim::Dispatch(const httplib::Request& req, httplib::Response& res, bool tls) {
  // Ranges are answered here, never by the library: it would cut our bodies again.
  const_cast<httplib::Request&>(req).ranges.clear();

  // The request is copied before the lock, so only the record and the lookup happen under mutex_.
  SimRequest rq;
  rq.method = req.method;
  rq.path = req.path;
  rq.target = req.target;
  size_t q = req.target.find('?');
  // The raw text after the first '?', not decoded.
  if (q != std::string::npos) rq.query = req.target.substr(q + 1);
  for (const auto& h : req.headers) rq.headers.emplace_back(h.first, h.second);
  rq.body = req.body;
  rq.tls = tls;
  rq.peer = req.remote_addr;

  Handler handler;
  std::pair<std::string, int> redirect;
  bool isRedirect = false;
  std::shared_ptr<File> file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbering and appending under one lock keeps sequence numbers in record order.
    rq.sequence = ++sequence_;
    rq.received = std::chrono::system_clock::now();
    records_.push_back(rq);
    if (const Route* route = FindRoute(rq.method, rq.path)) {
      // The handler is copied and runs after the lock is released, so it may block or call back
      // into the simulator.
      handler = route->handler;
    } else if (redirects_.count(rq.path)) {
      redirect = redirects_[rq.path];
      isRedirect = true;
    } else if (files_.count(rq.path)) {
      file = files_[rq.path];
    }
  }
  // Wakes WaitForRequests.
  changed_.notify_all();

  if (handler) {
    SimReply reply = handler(rq);
    res.status = reply.status;
    AddHeaders(res, reply.headers);
    // An empty body sets no content, so such an answer has no Content-Type.
    if (!reply.body.empty()) res.set_content(reply.body, reply.contentType.c_str());
    return;
  }
  if (isRedirect) {
    res.status = redirect.second;
    res.set_header("Location", redirect.first);
    return;
  }
  // ServeFile returns false for methods other than GET and HEAD, which then get 404.
  if (file && ServeFile(rq, res, file)) return;
  res.status = 404;
  res.set_content("Not Found", "text/plain");
}

bool MakerSim::ServeFile(const SimRequest& rq, httplib::Response& res,
                         const std::shared_ptr<File>& file) {
  const bool head = rq.method == "HEAD";
  if (!head && rq.method != "GET") return false;

  // Without a Range header the defaults mean the whole file.
  long long rangeFirst = 0, rangeLast = -1;
  bool ranged = ParseRange(rq.Header("Range"), rangeFirst, rangeLast);

  SimFileOptions opt;
  long long size = 0;
  SimFault fault = SimFault::None;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The options are copied under the lock, so this answer works from one snapshot.
    opt = file->options;
    size = file->BaseSize();
    // Example: changeSizeTo 50 and changeSizeAfter 1; the first answer (answers 0) sees the stored
    // size, and every later one sees 50.
    if (opt.changeSizeTo >= 0 && file->answers >= opt.changeSizeAfter) size = opt.changeSizeTo;
    ++file->answers;
    // NotFound and ServerError strike HEAD too unless faultGetsOnly; every other fault only
    // strikes GET.
    bool anyMethod = (opt.fault == SimFault::NotFound || opt.fault == SimFault::ServerError) &&
                     !opt.faultGetsOnly;
    bool applies = opt.fault != SimFault::None && file->faultsLeft != 0 && (anyMethod || !head);
    // Suffix ranges have rangeFirst -1 and so never match a faultRangeFrom of 0 or more.
    if (applies && !anyMethod && opt.faultRangeFrom >= 0)
      applies = ranged && rangeFirst == opt.faultRangeFrom;
    if (applies && !anyMethod && opt.faultAtOffset >= 0) {
      // The file span this answer covers. Size 1000: "bytes=-300" spans 700..999 and "bytes=200-"
      // spans 200..999, so a faultAtOffset of 500 strikes only the second.
      const long long from = !ranged ? 0 : rangeFirst >= 0 ? rangeFirst : std::max(0LL, size - rangeLast);
      const long long to = ranged && rangeFirst >= 0 && rangeLast >= 0 ? std::min(rangeLast, size - 1) : size - 1;
      applies = from <= opt.faultAtOffset && opt.faultAtOffset <= to;
    }
    if (applies) {
      fault = opt.fault;
      // -1 stays -1, so the fault keeps striking.
      if (file->faultsLeft > 0) --file->faultsLeft;
    }
  }

  if (fault == SimFault::NotFound) {
    res.status = 404;
    res.set_content("Not Found", "text/plain");
    return true;
  }
  if (fault == SimFault::ServerError) {
    res.status = opt.errorStatus;
    AddHeaders(res, opt.extraHeaders);
    res.set_content("Server Error", "text/plain");
    return true;
  }

  // Added to 416 and to normal answers; the 404 and ServerError answers above return before it.
  auto cdn = [&] {
    if (!opt.cdnHeaders) return;
    // The library writes headers sorted by name, which puts CF-Cache-Status first; the
    // other order is written as one entry holding both lines.
    if (opt.cacheStatusFirst) {
      res.set_header("CF-Cache-Status", opt.cacheStatus);
      res.set_header("CF-RAY", opt.cfRay);
    } else {
      res.headers.emplace("CF-RAY", opt.cfRay + "\r\nCF-Cache-Status: " + opt.cacheStatus);
    }
    res.set_header("X-Cache", opt.xCache);
  };

  // The Range header is ignored: 200 with the whole file.
  if (fault == SimFault::IgnoreRanges) ranged = false;
  long long first = 0, last = size - 1;
  if (ranged) {
    // Size 1000: "bytes=-300" starts at 700; "bytes=-5000" starts at 0.
    if (rangeFirst < 0) {  // the last n bytes
      first = std::max(0LL, size - rangeLast);
    } else {
      first = rangeFirst;
      if (rangeLast >= 0) last = std::min(rangeLast, size - 1);
    }
    if (first >= size || (rangeFirst < 0 && rangeLast == 0)) {
      cdn();
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return true;
    }
  }
  // "bytes=100-199" gives length 100; an empty file gives 0.
  long long length = size > 0 ? last - first + 1 : 0;
  if (fault == SimFault::ShortBody) {
    // Example: length 100 with faultAfterBytes -1 sends 50 bytes, and Content-Range ends at first
    // + 49.
    long long n = opt.faultAfterBytes >= 0 ? std::min(opt.faultAfterBytes, length) : length / 2;
    length = n;
    last = first + n - 1;
  }

  cdn();
  AddHeaders(res, opt.extraHeaders);
  res.set_header("Accept-Ranges", "bytes");
  if (ranged) {
    long long total = size;
    // Example: a real size of 1000 with reportedTotal -1 gives a total of 1001.
    if (fault == SimFault::WrongTotal) total = opt.reportedTotal >= 0 ? opt.reportedTotal : size + 1;
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                        "/" + std::to_string(total));
  } else {
    res.status = 200;
  }
  // Headers only; the content type is set by hand because no content provider is added.
  if (length <= 0) {
    res.set_header("Content-Type", opt.contentType);
    return true;  // the library adds "Content-Length: 0"
  }

  // Stall and Reset: body bytes sent before the fault.
  long long limit = -1;
  // The limit counts body bytes of this answer: faultAtOffset 500 with a range starting at 200
  // gives 300; otherwise 800 bytes with faultAfterBytes -1 give 400.
  if ((fault == SimFault::Stall || fault == SimFault::Reset) && opt.faultAtOffset >= 0)
    limit = opt.faultAtOffset - first;
  else if (fault == SimFault::Stall || fault == SimFault::Reset)
    limit = opt.faultAfterBytes >= 0 ? std::min(opt.faultAfterBytes, length) : length / 2;
  // Copied into the provider, so it does not use `opt` later.
  const long long rate = opt.bytesPerSecond;
  const int stallMs = opt.stallMs;

  // httplib calls the provider with the count of bytes already sent; each call writes one chunk,
  // and false ends the answer. The captured shared_ptr keeps the record alive after RemoveFile.
  res.set_content_provider(
      static_cast<size_t>(length), opt.contentType.c_str(),
      [this, file, first, length, limit, fault, rate, stallMs](size_t offset, size_t,
                                                                httplib::DataSink& sink) {
        long long at = static_cast<long long>(offset);
        // At the limit, Reset closes at once; Stall first counts itself in stallsBegun_, then
        // waits for Stop or for stallMs.
        if (limit >= 0 && at >= limit) {
          if (fault == SimFault::Stall) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              ++stallsBegun_;
            }
            if (stallMs < 0) {
              std::unique_lock<std::mutex> lock(mutex_);
              changed_.wait(lock, [this] { return stopping_; });
            } else {
              SleepUnlessStopped(stallMs);
            }
          }
          return false;  // the library closes the connection
        }
        long long end = limit >= 0 ? limit : length;
        // Chunks end at the limit: length 800 with limit 300 sends 300 bytes in the first call,
        // and the next call closes.
        size_t n = static_cast<size_t>(std::min<long long>(kChunk, end - at));
        if (rate > 0) {
          // Each chunk is at most a tenth of the rate, and at least 1 byte, followed by a matching
          // sleep: rate 10000 gives chunks of up to 1000 bytes and 100 ms sleeps. Stop ends the
          // body.
          n = static_cast<size_t>(std::max<long long>(1, std::min<long long>(n, rate / 10)));
          if (!SleepUnlessStopped(static_cast<int>(n * 1000 / rate))) return false;
        } else if (IsStopping()) {
          return false;
        }
        std::string buf(n, '\0');
        // Bytes past the stored content come back as 'Z', which covers a size grown through
        // changeSizeTo.
        if (!file->Read(first + at, n, &buf[0])) return false;
        // sink.write's result decides whether httplib asks for more.
        return sink.write(buf.data(), buf.size());
      });
  return true;
}

// --- Ports for connection failures ------------------------------------------------

namespace {

platform::UniqueFd BoundSocket(int& port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return platform::UniqueFd();
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Each call binds a new port; the function returns 0 when no socket could be bound.
int RefusedPort() {
  int port = 0;
  platform::UniqueFd fd = BoundSocket(port);
  if (!fd) return 0;
  // Bound but not listening: the kernel refuses connections to it while we hold it.
  // Holding it keeps the port from being given to anyone else.
  static std::mutex m;
  // Function-local statics: the held descriptors stay open until the process ends, and the mutex
  // guards calls from several threads.
  static std::vector<platform::UniqueFd> held;
  std::lock_guard<std::mutex> lock(m);
  held.push_back(std::move(fd));
  return port;
}

// On any failure of bind or listen the port is 0 and no fillers are made.
SilentPort::SilentPort() {
  listener_ = BoundSocket(port_);
  if (!listener_ || ::listen(listener_.get(), 0) != 0) {
    port_ = 0;
    return;
  }
  // Fill the accept queue; with it full, the kernel drops new connection attempts.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  // Three non-blocking connects; their in-progress result is ignored, and a socket that cannot be
  // made is skipped.
  for (int i = 0; i < 3; ++i) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) continue;
    (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    fillers_.push_back(std::move(fd));
  }
  // Until a filler's handshake is done and it waits in the full accept queue: for a
  // listening socket the kernel reports the queue's length and limit in TCP_INFO.
  testutil::Eventually([&] {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(listener_.get(), IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_unacked > info.tcpi_sacked;
  });
}

// The fillers close before the listener: members go in reverse order.
SilentPort::~SilentPort() = default;

// --- Trust for the program's HTTPS --------------------------------------------------

bool TrustSimulatorCa(const MakerSim& sim, const std::map<std::string, std::string>& extraSettings) {
  // Uses the CA file that Start wrote.
  return TrustCaFile(sim.CaFile(), extraSettings);
}

bool TrustCaFile(const std::string& caFile,
                 const std::map<std::string, std::string>& extraSettings) {
  package::PackageEntries entries;
  // Starts from the built skin package, so settings not named here keep their values.
  if (!package::ReadAllEntries(testutil::SkinZipBytes(), entries)) return false;
  platform::IniFile ini = platform::IniFile::FromText(entries[package::deployment::kSettingsEntry]);
  ini.Set("Tls", "ExtraCaBundle", caFile);
  for (const auto& kv : extraSettings) {
    // The key splits at its first dot: "Report.Ga4Host" sets key Ga4Host in [Report]. A key
    // without a dot returns false before anything is installed.
    size_t dot = kv.first.find('.');
    if (dot == std::string::npos) return false;
    ini.Set(kv.first.substr(0, dot), kv.first.substr(dot + 1), kv.second);
  }
  entries[package::deployment::kSettingsEntry] = ini.ToText();
  std::string zip;
  // The new package replaces the process-wide one, and the deployment settings are read again from
  // it.
  if (!package::BuildZip(entries, zip) || !package::SkinPackage::Process().Open(zip)) return false;
  package::deployment::Reload();
  return true;
}

// --- Usage collectors ---------------------------------------------------------------

namespace {

void ServeCollector(MakerSim& sim, const std::string& path, int defaultStatus, SimStatusFn status) {
  // POST only; the status function, when given, decides the status, and the reply is then passed
  // to SimVersion1Answer.
  sim.Handle("POST", path, [defaultStatus, status](const SimRequest& hit) {
    SimReply reply;
    reply.status = status ? status(hit) : defaultStatus;
    SimVersion1Answer(hit, reply);
    return reply;
  });
}

}  // namespace

void ServeGa4Collector(MakerSim& sim, SimStatusFn status) {
  // The GA4 collector defaults to 204.
  ServeCollector(sim, kSimGa4Path, 204, std::move(status));
}

void ServeAnalyticsCollector(MakerSim& sim, SimStatusFn status) {
  // The first collector gets a copy of the status function and the second the moved original, so
  // this order matters.
  ServeCollector(sim, kSimAnalyticsPath, 200, status);
  ServeCollector(sim, kSimAnalyticsTestPath, 200, std::move(status));
}

std::map<std::string, std::string> SimReportSettings(const MakerSim& sim) {
  std::string base = "https://127.0.0.1:" + std::to_string(sim.HttpsPort());
  std::map<std::string, std::string> settings = {
      {"Report.Ga4Host", "127.0.0.1:" + std::to_string(sim.HttpsPort())},
      {"Report.AnalyticsCollector", base},
      {"Report.AnalyticsTestCollector", base}};
  // The weblog library's settings go into the [WebLog] section.
  for (const auto& kv : SimWeblogSettings(sim)) settings["WebLog." + kv.first] = kv.second;
  return settings;
}
