// Usage reports through the reporting library: one library object (CreateExportObj of the
// process's library, report/WebLogLibrary.h), told where the deployment's services are,
// behind the service's delivery interface.
#pragma once
#include <memory>
#include <string>

#include "report/ReportDelivery.h"

class IWebLog;

namespace report {

class HttpReportDelivery : public ReportDelivery {
 public:
  struct Endpoints {
    std::string ga4Host;        // hits go to https://HOST/g/collect
    std::string analytics;      // base address; envelopes go to BASE/collect
    std::string analyticsTest;  // base address; BASE/collector while "test" exists
  };

  // The deployment's endpoints ([Report] and [WebLog]). The working folder (for
  // "proxy.txt" and "test") is the current directory, as when the library object is
  // created.
  static std::shared_ptr<HttpReportDelivery> FromSettings();

  // A library object for these endpoints, the deployment's other services, the program's
  // folder, registry store and extra certificate authorities.
  HttpReportDelivery(Endpoints endpoints, std::string workingFolder);
  ~HttpReportDelivery() override;

  int InitUserIdentity(const char** guid, const char** userId) override;
  int SoftDataReport(const char* jsonText) override;
  int SendGA4Event(const char* queryTail) override;

  // The library object itself (null when none could be made).
  IWebLog* Library() const { return log_.get(); }

  // The first word of "proxy.txt" in the working folder (at most 254 characters);
  // empty when there is none.
  static std::string ProxyFromFile(const std::string& workingFolder);

 private:
  struct Release {
    void operator()(IWebLog* log) const;
  };
  std::unique_ptr<IWebLog, Release> log_;
};

}  // namespace report
