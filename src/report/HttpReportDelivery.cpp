/*
 * Wraps one object of the process's reporting library behind the ReportDelivery interface. The
 * constructor creates the object only when the library is loaded, then hands it each setting as a
 * name and text pair. When no object could be made, every delivery call returns its failure code
 * without sending. The deleter returns the object to the library that created it.
 */
#include "report/HttpReportDelivery.h"

#include <unistd.h>

#include <utility>

#include "net/HttpTls.h"
#include "package/DeploymentSettings.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/ProxyFile.h"
#include "report/WebLogLibrary.h"
#include "weblog/IWebLog.h"

namespace report {

namespace {

std::string CurrentDirectory() {
  char buf[4096];
  // Empty when getcwd fails, for instance when the path does not fit the buffer; the working
  // folder setting is then empty.
  return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

}  // namespace

void HttpReportDelivery::Release::operator()(IWebLog* log) const {
  // Only a created object goes to the library's destroy function.
  if (log) ProcessWebLogLibrary().destroy(log);
}

std::shared_ptr<HttpReportDelivery> HttpReportDelivery::FromSettings() {
  Endpoints e;
  // The endpoints come from [Report]; the constructor reads the other services from [WebLog].
  e.ga4Host = package::deployment::Get("Report", "Ga4Host");
  e.analytics = package::deployment::Get("Report", "AnalyticsCollector");
  e.analyticsTest = package::deployment::Get("Report", "AnalyticsTestCollector");
  return std::make_shared<HttpReportDelivery>(e, CurrentDirectory());
}

HttpReportDelivery::HttpReportDelivery(Endpoints endpoints, std::string workingFolder)
    : log_(ProcessWebLogLibrary().Loaded() ? ProcessWebLogLibrary().create() : nullptr) {
  // Without a library object no setting is passed, and the calls below return their failure codes.
  if (!log_) return;
  const std::pair<const char*, std::string> settings[] = {
      {"Ga4Host", endpoints.ga4Host},
      {"AnalyticsCollector", endpoints.analytics},
      {"AnalyticsTestCollector", endpoints.analyticsTest},
      {"WorkingFolder", workingFolder},
      {"ProgramFolder", platform::ProgramDir()},
      {"RegistryFolder", platform::Registry::OverriddenFolder()},
      {"ExtraCaBundle", net::ExtraBundlePath()},
      // The program's own requests follow the desktop's proxy settings; its reports too.
      {"DesktopProxy", "1"},
      {"LogService", package::deployment::Get("WebLog", "LogService")},
      {"ServiceAddressFile", package::deployment::Get("WebLog", "ServiceAddressFile")},
      {"Feedback", package::deployment::Get("WebLog", "Feedback")},
      {"CollectV1Host", package::deployment::Get("WebLog", "CollectV1Host")},
      {"Location", package::deployment::Get("WebLog", "Location")},
  };
  for (const auto& s : settings) log_->SetSetting(s.first, s.second.c_str());
}

HttpReportDelivery::~HttpReportDelivery() = default;

int HttpReportDelivery::InitUserIdentity(const char** guid, const char** userId) {
  // On -1 the guid and userId pointers stay untouched, as the interface requires.
  return log_ ? log_->InitUserIdentity(guid, userId) : -1;
}

int HttpReportDelivery::SoftDataReport(const char* jsonText) {
  return log_ ? log_->SoftDataReport(jsonText) : -1;
}

int HttpReportDelivery::SendGA4Event(const char* queryTail) {
  // -3 is the interface's code for a failed request, unlike the -1 of the other two calls.
  return log_ ? log_->SendGA4Event(queryTail) : -3;
}

std::string HttpReportDelivery::ProxyFromFile(const std::string& workingFolder) {
  return platform::ProxyFromFile(workingFolder);
}

}  // namespace report
