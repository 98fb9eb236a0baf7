// Where the reporting library's services and files are. The host program names them
// (IWebLog::SetSetting) from its deployment settings; each name is also a process-wide
// default for objects made later, so that NSISLog's objects reach the same services.
#pragma once
#include <string>

namespace weblog {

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

  // The process's defaults: the running program's folder, the current directory, and
  // every value named before through SetDefault.
  static Settings Defaults();
  // Also "RegistryFolder": where the library's registry store lives (empty: the
  // platform's place), for the whole process.
  static bool SetDefault(const std::string& name, const std::string& value);
};

}  // namespace weblog
