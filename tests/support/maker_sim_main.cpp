// maker_sim: the maker-services simulator as a program of its own, for the demo and for
// trying the installer by hand. It serves on 127.0.0.1 until SIGINT or SIGTERM and prints
// one line per request received.
//
//   --http-port N           plain HTTP port (default: a free one)
//   --https-port N          TLS port (default: a free one)
//   --http-port-file F      write the HTTP port number into F once listening
//   --https-port-file F     write the TLS port number into F once listening
//   --ca-out F              write the test CA certificate (PEM) into F
//   --serve /url/path=FILE  host FILE (streamed from disk, byte ranges) at /url/path
//   --download-info FILE    body of GET /queryDownloader (text/xml)
//   --answer /url/path=FILE canned 200 answer (any method) with FILE's bytes
//   --redirect /from=TO     302 from /from to TO (a path or an address)
//   --cdn                   CDN headers (CF-RAY ...-AMS, CF-Cache-Status, X-Cache) on
//                           every hosted file
//   --rate BYTES            limit every hosted file's body to BYTES per second
//   --quiet                 do not print requests
//   --bodies                print each request's body after its line (line breaks as \n),
//                           e.g. to read the usage events a program sent
//
// The usage collectors always answer: POST /g/collect (GA4, 204), POST /collect and
// /collector (analytics, 200; a version-1 hit gets a GIF); so do the reporting library's
// log service, service-address file, feedback endpoint and location lookup.
//
// Example:
//   maker_sim --http-port-file /tmp/p --https-port-file /tmp/q --ca-out /tmp/ca.pem
//             --serve /files/setup.exe=./setup.exe --download-info ./info.xml
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "MakerSim.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Through a temporary file and a rename, so that a reader waiting for the file never
// sees it half written.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool SplitPair(const std::string& arg, std::string& left, std::string& right) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) return false;
  left = arg.substr(0, eq);
  right = arg.substr(eq + 1);
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr, "maker_sim: %s\n(see the top of tests/support/maker_sim_main.cpp)\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int httpPort = 0, httpsPort = 0;
  std::string httpPortFile, httpsPortFile, caOut, downloadInfo;
  std::vector<std::pair<std::string, std::string>> serve, answers, redirects;
  bool cdn = false, quiet = false, bodies = false;
  long long rate = 0;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v, l, r;
    if (a == "--cdn") {
      cdn = true;
    } else if (a == "--bodies") {
      bodies = true;
    } else if (a == "--quiet") {
      quiet = true;
    } else if (!value(v)) {
      return Usage(("unknown or incomplete option " + a).c_str());
    } else if (a == "--http-port") {
      httpPort = std::atoi(v.c_str());
    } else if (a == "--https-port") {
      httpsPort = std::atoi(v.c_str());
    } else if (a == "--http-port-file") {
      httpPortFile = v;
    } else if (a == "--https-port-file") {
      httpsPortFile = v;
    } else if (a == "--ca-out") {
      caOut = v;
    } else if (a == "--download-info") {
      downloadInfo = v;
    } else if (a == "--rate") {
      rate = std::atoll(v.c_str());
    } else if (a == "--serve" && SplitPair(v, l, r)) {
      serve.emplace_back(l, r);
    } else if (a == "--answer" && SplitPair(v, l, r)) {
      answers.emplace_back(l, r);
    } else if (a == "--redirect" && SplitPair(v, l, r)) {
      redirects.emplace_back(l, r);
    } else {
      return Usage(("bad option " + a + " " + v).c_str());
    }
  }

  MakerSim sim;
  SimFileOptions fileOptions;
  fileOptions.cdnHeaders = cdn;
  fileOptions.bytesPerSecond = rate;
  for (const auto& s : serve) {
    if (!sim.AddDiskFile(s.first, s.second, fileOptions))
      return Usage(("cannot open " + s.second).c_str());
  }
  for (const auto& s : answers) {
    SimReply reply;
    if (!ReadWhole(s.second, reply.body)) return Usage(("cannot read " + s.second).c_str());
    reply.contentType = "application/octet-stream";
    sim.SetAnswer("*", s.first, reply);
  }
  for (const auto& s : redirects) sim.AddRedirect(s.first, s.second);
  // The usage collectors accept every report (POST /g/collect, /collect, /collector).
  ServeGa4Collector(sim);
  ServeAnalyticsCollector(sim);
  ServeWeblogServices(sim);
  if (!downloadInfo.empty()) {
    std::string body;
    if (!ReadWhole(downloadInfo, body)) return Usage(("cannot read " + downloadInfo).c_str());
    sim.SetDownloadInfo(body);
  }

  if (!sim.Start(httpPort, httpsPort)) {
    std::fprintf(stderr, "maker_sim: cannot start the servers\n");
    return 1;
  }
  if ((!caOut.empty() && !WriteWhole(caOut, sim.CaPem())) ||
      (!httpPortFile.empty() && !WriteWhole(httpPortFile, std::to_string(sim.HttpPort()) + "\n")) ||
      (!httpsPortFile.empty() &&
       !WriteWhole(httpsPortFile, std::to_string(sim.HttpsPort()) + "\n"))) {
    std::fprintf(stderr, "maker_sim: cannot write an output file\n");
    return 1;
  }
  std::printf("maker_sim: http://127.0.0.1:%d https://127.0.0.1:%d\n", sim.HttpPort(),
              sim.HttpsPort());
  std::fflush(stdout);

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  size_t printed = 0;
  while (!g_stop) {
    sim.SleepUnlessStopped(200);
    if (quiet) continue;
    auto records = sim.Requests();
    for (; printed < records.size(); ++printed) {
      const SimRequest& r = records[printed];
      std::string range = r.Header("Range");
      std::string body;
      if (bodies && !r.body.empty()) {
        body = " body: ";
        for (char c : r.body) body += c == '\n' ? std::string("\\n") : std::string(1, c);
      }
      std::printf("%s %s %s%s%s%s\n", r.tls ? "https" : "http", r.method.c_str(), r.target.c_str(),
                  range.empty() ? "" : " Range: ", range.c_str(), body.c_str());
    }
    std::fflush(stdout);
  }
  sim.Stop();
  return 0;
}
