// Delivery of usage reports over the program's HTTP tool, until the reporting library
// takes its place: GA4 hits, analytics envelopes for funnel documents and the identity.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "report/ReportDelivery.h"

namespace Json {
class Value;
}

class HttpReportDelivery : public ReportDelivery {
 public:
  struct Endpoints {
    std::string ga4Host;        // hits go to https://HOST/g/collect
    std::string analytics;      // base address; envelopes go to BASE/collect
    std::string analyticsTest;  // base address; BASE/collector while "test" exists
  };

  // The deployment's endpoints ([Report] Ga4Host, AnalyticsCollector,
  // AnalyticsTestCollector). The working folder (for "proxy.txt" and "test") is the
  // current directory, as when the library object is created.
  static std::shared_ptr<HttpReportDelivery> FromSettings();

  HttpReportDelivery(Endpoints endpoints, std::string workingFolder);

  int InitUserIdentity(const char** guid, const char** userId) override;
  int SoftDataReport(const char* jsonText) override;
  int SendGA4Event(const char* queryTail) override;

  // One POST: the libcurl result and, when the transfer was done, the status.
  struct Answer {
    int curlCode = 0;
    long status = 0;
  };
  Answer Post(const std::string& url, const std::string& headerLine, const std::string& body);

  // The first word of "proxy.txt" in the working folder (at most 254 characters);
  // empty when there is none.
  static std::string ProxyFromFile(const std::string& workingFolder);

  // The run identifier of analytics envelopes: 32 hexadecimal digits, one per process.
  static std::string SessionId();

  // The envelope around an event document, as the analytics collector takes it.
  struct EnvelopeFacts {
    std::string uid, sessionId, osVersion;
    long long timestampMs = 0;
  };
  static Json::Value Envelope(const std::string& jsonText, const EnvelopeFacts& facts);

 private:
  // A proxy named in "proxy.txt" stays for every later request.
  std::string CurrentProxy();

  Endpoints endpoints_;
  std::string workingFolder_;
  std::mutex mutex_;
  std::string proxy_;
  std::string guid_, userId_;
  std::string uid_;  // cached once built
};
