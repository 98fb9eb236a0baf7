// The reporting library's services on the simulator.
#include "MakerSim.h"

namespace {

// A 1x1 transparent GIF, what measurement-protocol collectors answer.
const char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";

SimReply Text(const std::string& body, const std::string& type = "text/plain") {
  SimReply r;
  r.body = body;
  r.contentType = type;
  return r;
}

}  // namespace

void ServeWeblogServices(MakerSim& sim) {
  // Answered from the port in use when asked: the standalone program sets up its
  // services before it starts listening.
  MakerSim* self = &sim;
  sim.Handle("GET", kSimServiceAddressPath, [self](const SimRequest&) { return Text(self->HttpUrl("")); });
  sim.SetAnswer("GET", "/QueryUser", Text("52817"));
  sim.SetAnswer("GET", "/AddUserLog", Text("1"));
  sim.SetAnswer("GET", "/ReportLog", Text("1"));
  sim.SetAnswer("GET", "/QueryTools", Text("<Tools><Tool id=\"1\"/></Tools>", "text/xml"));
  sim.SetAnswer("GET", "/QueryDownloader", Text("<Downloader><Site_id>74</Site_id></Downloader>", "text/xml"));
  sim.SetAnswer("POST", kSimFeedbackPath, Text("{\"status\":200,\"msg\":\"ok\"}", "application/json"));
  sim.SetAnswer("GET", "/csv", Text(kSimLocationAnswer, "text/csv"));
}

std::map<std::string, std::string> SimWeblogSettings(const MakerSim& sim) {
  return {{"LogService", sim.HttpUrl("")},
          {"ServiceAddressFile", sim.HttpUrl(kSimServiceAddressPath)},
          {"Feedback", sim.HttpsUrl("")},
          {"CollectV1Host", "127.0.0.1:" + std::to_string(sim.HttpPort())},
          {"Location", sim.HttpUrl("")}};
}

bool SimVersion1Answer(const SimRequest& hit, SimReply& reply) {
  if (hit.tls || hit.body.compare(0, 4, "v=1&") != 0) return false;
  reply.body.assign(kGif, sizeof(kGif) - 1);
  reply.contentType = "image/gif";
  return true;
}
