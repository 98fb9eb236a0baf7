// The product configuration record: which product this program installs and where its
// installer comes from. Two sources fill it: the embedded configure/configure.xml
// (read through the main page's hidden labels, log name "File") and the maker's
// download-information service (a <Downloader> document, log name "XML").
//
// One record serves the main window. Its holder in the install layer takes the lock
// for the main thread, the asynchronous query thread and the install worker (the
// query's answer is dropped once the install has started), so the record carries no
// lock of its own. The record reports nothing: what a question to the service met is
// in lastQuery, for its owner to report.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace uikit {
class Control;
class Page;
}  // namespace uikit

namespace config {

// What the last question to the download-information service met. The record says it
// and its owner reports it: the flow error of a failed request (flowErrorLabel) and the
// timing event (elapsedLabel).
struct QueryFacts {
  bool asked = false;        // a question was made
  bool sync = false;         // made by the install worker (else beside the settings page)
  int curlCode = 0;          // libcurl's result
  long long elapsedMs = 0;   // from the question's start to its end
};

class CConfigure {
 public:
  enum { StateNotLoaded = 1, StateLoaded = 2 };
  enum { SourceNothing = 0, SourceService = 1, SourceFile = 2 };

  CConfigure(int downloaderId, int languageId, int siteId);

  // Back to the defaults; the ids, Downloader_type, InstallTimeout, the extra address,
  // its MD5, the Cnet address, the query URL and the answer are kept. Always 1.
  int reset();

  // Reads the embedded configuration from the main page's hidden labels (found by
  // key name; a missing label reads as empty). With `asSource` the record becomes
  // loaded from the file and fills RemotePaths. Always 1.
  int loadFromPage(const uikit::Page& page, bool asSource);
  int loadFromPage(const uikit::Control* root, bool asSource);

  // Asks the download-information service and keeps the answer for
  // parseDownloadInfo; what the question met is in lastQuery (`sync` is kept there, for
  // the timing event's name). Always 1: the caller judges success by ConfigState after
  // parsing. The request is limited to 30 seconds and its answer to 1 MiB; an answer
  // that failed either way is not kept.
  int getDownloadInfoXml(bool sync);
  const QueryFacts& lastQuery() const { return m_LastQuery; }
  // Seam for tests: the request's time limit in milliseconds; 0 restores 30 seconds.
  static void OverrideQueryTimeLimit(long milliseconds);

  // Reads the stored answer into the record: true and loaded from the service, or
  // false with ConfigState 1 when there is no answer or it does not parse.
  bool parseDownloadInfo();

  // Writes the record to the diagnostic log. Always 1.
  int printContent() const;

  // The last request address, or empty.
  std::string getQueryUrl() const { return m_QueryUrl; }

  // Keeps the part of an answer body from the first "<Downloader>" through the first
  // "</Downloader>" after it as the stored answer; false (the previous answer kept)
  // when either marker is missing.
  bool storeAnswer(const std::string& body);
  const std::optional<std::string>& storedAnswer() const { return m_Answer; }

  // The request's pieces, kept apart so that each choice can be checked on its own.
  // The settings key (and log name) of the endpoint: "test", "cn" or "com".
  static const char* endpointName(bool hasDownloaderCfg, int siteId);
  // "&package_type=5" for systems older than version 10.0, else empty.
  static std::string packageTypeSuffix(float osVersion);
  // endpoint + "/queryDownloader?LanguageId=%d&SoftWareID=%d&SiteID=%d" + suffix.
  static std::string formatQueryUrl(const std::string& endpoint, int languageId, int downloaderId,
                                    int siteId, const std::string& suffix);
  // The flow error label a failed request reports: QueryHostUnresolved's when the host
  // name did not resolve, QueryTimedOut's on a time-out, null for every other result.
  static const char* flowErrorLabel(int curlCode);
  // The timing event's label: whole seconds, truncated.
  static std::string elapsedLabel(long long milliseconds);

  int ConfigState = StateNotLoaded;
  int ConfigSource = SourceNothing;
  int64_t Filesize = 0;
  int Downloader_id;
  int Software_id = 0;
  int Site_id;
  int Language_id;
  int Downloader_type = 3;
  int InstallTimeout = 240;
  std::string Software_name;
  std::string Software_version;
  std::string Download_url;
  std::string Md5;
  std::string Process_name;
  std::string Install_url;
  std::string Banner_url;
  std::string Licensefile_url;
  std::string Extra_download_url;
  std::vector<std::string> RemotePaths;
  std::string Md5_extra;
  std::string Cnet_download_url;

 private:
  void appendRemotePaths();

  std::string m_QueryUrl;
  std::optional<std::string> m_Answer;
  QueryFacts m_LastQuery;
};

}  // namespace config
