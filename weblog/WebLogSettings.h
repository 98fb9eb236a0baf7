// Where the reporting library's services and files are. An object starts from the
// library's defaults: the deployment settings that ship beside the library (or, without
// that file, those built into it from the same file), so that a program that names
// nothing reaches the deployment's services. The host may override a value for its own
// object (IWebLog::SetSetting).
#pragma once
#include <string>

namespace weblog {

// The deployment settings' file name, beside the library.
extern const char kDeploymentFileName[];  // "deployment.ini"

struct Settings {
  std::string logService;          // "LogService": default log-service address (base of the GETs)
  std::string serviceAddressFile;  // "ServiceAddressFile": address of the service-address file
  std::string feedback;            // "Feedback": base address; "/api/v1/ticket/feedback" appended
  std::string collectV1Host;       // "CollectV1Host": host[:port]; hits go to http://HOST/collect
  std::string ga4Host;             // "Ga4Host": host[:port]; hits go to https://HOST/g/collect
  std::string analytics;           // "AnalyticsCollector": base address; BASE/collect
  std::string analyticsTest;       // "AnalyticsTestCollector": base address; BASE/collector
  std::string location;            // "Location": base address of the geolocation service; BASE/csv
  std::string extraCaBundle;       // "ExtraCaBundle": PEM file trusted besides the system store
  std::string workingFolder;       // "WorkingFolder": holds "proxy.txt" and "test"
  std::string programFolder;       // "ProgramFolder": holds "cloud" and "Logs/.log"

  // Changes one value; false for an unknown name.
  bool Set(const std::string& name, const std::string& value);

  // The services of deployment settings text ([WebLog], [Report], [Tls]); a relative
  // extra CA bundle is taken from `folder` (with its final '/').
  static Settings FromDeployment(const std::string& iniText, const std::string& folder);

  // The library's defaults: the deployment settings beside the library file, else the
  // built-in ones; the current directory as working folder; the running program's
  // folder.
  static Settings Defaults();

  // The folder of the file that holds the library's code (with its final '/'): the
  // shared library, or the program it is linked into.
  static std::string LibraryFolder();
};

}  // namespace weblog
