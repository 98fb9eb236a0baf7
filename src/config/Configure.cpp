/*
 * Fills the configuration record from two sources and supplies the request's pieces. loadFromPage
 * resets the record and reads every field from the page's hidden labels. storeAnswer trims a
 * service body to its <Downloader> block, and parseDownloadInfo reads that block's child elements
 * into the fields, keeping a field whose text does not parse. Both loads end in appendRemotePaths
 * when they mark the record loaded. The static helpers build the query URL and the labels the
 * request reports.
 */
#include "config/Configure.h"

#include <curl/curl.h>
#include <tinyxml2.h>

#include <cctype>
#include <climits>
#include <cstdio>

#include "flow/FlowCatalogue.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "platform/IniFile.h"
#include "uikit/Control.h"
#include "uikit/Page.h"

namespace config {

namespace {

// The answer's integer reading: blanks, optional sign, at least one digit; what
// follows the digits is ignored. False for anything else and for a value outside
// [lo, hi], so that the field keeps its value.
bool AnswerInt(const char* text, long long lo, long long hi, long long& out) {
  // An empty element has no text, so it keeps the field too.
  if (!text) return false;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  // The sign is consumed; a lone "+" or "-" then fails the digit test below.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  // Accumulate negatively so that the lowest value fits.
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    int d = *text - '0';
    // Stops before v * 10 - d would go below LLONG_MIN; the division truncates toward zero, which
    // for these negative values is the exact bound.
    if (v < (LLONG_MIN + d) / 10) return false;
    v = v * 10 - d;
  }
  if (!negative) {
    // "9223372036854775808" accumulates to exactly LLONG_MIN, which has no positive counterpart,
    // so it is refused; with a minus sign it is accepted.
    if (v == LLONG_MIN) return false;
    v = -v;
  }
  // Example: " 42abc" reads 42; "3000000000" fails the INT range in ReadInt and leaves the field
  // alone.
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

void ReadInt(const tinyxml2::XMLElement* el, int& field) {
  long long v;
  if (AnswerInt(el->GetText(), INT_MIN, INT_MAX, v)) field = static_cast<int>(v);
}

void ReadInt64(const tinyxml2::XMLElement* el, int64_t& field) {
  long long v;
  if (AnswerInt(el->GetText(), LLONG_MIN, LLONG_MAX, v)) field = v;
}

void ReadText(const tinyxml2::XMLElement* el, std::string& field) {
  const char* t = el->GetText();
  // Unlike the integer readers, an empty element clears the field.
  field = t ? t : "";
}

// A program's file name that can be joined to a folder and matched against running
// programs: no separator of either system, no "..", not empty.
bool IsPlainFileName(const std::string& name) {
  // Any ".." anywhere is refused, so "a..b" fails as well as "../x".
  return !name.empty() && name != "." && name.find_first_of("/\\") == std::string::npos &&
         name.find("..") == std::string::npos;
}

void RemoveLineBreaks(std::string& s) {
  std::string out;
  out.reserve(s.size());
  // Every CR and LF is dropped, including those inside the text, not only at the ends.
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  s.swap(out);
}

std::string LabelText(const uikit::Control* root, const char* key) {
  // A null root reads every key as empty, so loadFromPage then leaves each text field empty.
  return root ? root->ControlText(key) : std::string();
}

}  // namespace

// The parameter order is downloader, language, site, unlike the member order.
CConfigure::CConfigure(int downloaderId, int languageId, int siteId)
    : Downloader_id(downloaderId), Site_id(siteId), Language_id(languageId) {}

int CConfigure::reset() {
  ConfigState = StateNotLoaded;
  ConfigSource = SourceNothing;
  Filesize = 0;
  Software_id = 0;
  Software_name.clear();
  Software_version.clear();
  Download_url.clear();
  Md5.clear();
  Process_name.clear();
  Install_url.clear();
  Banner_url.clear();
  Licensefile_url.clear();
  // RemotePaths is emptied so that the next appendRemotePaths starts from nothing.
  RemotePaths.clear();
  return 1;
}

int CConfigure::loadFromPage(const uikit::Page& page, bool asSource) {
  return loadFromPage(page.Root(), asSource);
}

int CConfigure::loadFromPage(const uikit::Control* root, bool asSource) {
  // reset first, so any field without a label below ends at its reset value.
  reset();
  Downloader_id = platform::LeadingInt32(LabelText(root, "Downloader_id"));
  Software_id = platform::LeadingInt32(LabelText(root, "Software_id"));
  Site_id = platform::LeadingInt32(LabelText(root, "Site_id"));
  Language_id = platform::LeadingInt32(LabelText(root, "Language_id"));
  Software_name = LabelText(root, "Software_name");
  Software_version = LabelText(root, "Software_version");
  Process_name = LabelText(root, "Process_name");
  Install_url = LabelText(root, "Install_url");
  Download_url = LabelText(root, "Download_url");
  Extra_download_url = LabelText(root, "Extra_download_url");
  Banner_url = LabelText(root, "Banner_url");
  Licensefile_url = LabelText(root, "Licensefile_url");
  Md5 = LabelText(root, "Md5");
  Filesize = platform::LeadingInteger(LabelText(root, "Filesize"));
  Md5_extra = LabelText(root, "Md5_extra");
  InstallTimeout = platform::LeadingInt32(LabelText(root, "InstallTimeout"));
  // A stored 0 becomes 242 seconds, so the install never gets a zero limit.
  if (InstallTimeout == 0) InstallTimeout = 242;
  Cnet_download_url = LabelText(root, "Cnet_download_url");
  // The page always sets type 1; only an answer's Downloader_type element changes it.
  Downloader_type = 1;
  // Without asSource the record stays not loaded and RemotePaths stays empty.
  if (asSource) {
    ConfigState = StateLoaded;
    ConfigSource = SourceFile;
    appendRemotePaths();
  }
  return 1;
}

void CConfigure::appendRemotePaths() {
  // Does not clear first: a parse after a file load appends to the file's addresses, main address
  // before extra.
  for (const std::string* url : {&Download_url, &Extra_download_url})
    if (!url->empty() && !FuntionImpl::IsCdnUrl(*url)) RemotePaths.push_back(*url);
}

bool CConfigure::storeAnswer(const std::string& body) {
  static const char kOpen[] = "<Downloader>";
  static const char kClose[] = "</Downloader>";
  size_t begin = body.find(kOpen);
  if (begin == std::string::npos) return false;
  // The search for the close tag starts after the open tag, so the close must follow it.
  size_t end = body.find(kClose, begin + sizeof(kOpen) - 1);
  if (end == std::string::npos) return false;
  // Example: "xx<Downloader><a/></Downloader>yy" gives begin 2 and end 18, so the length is 18 +
  // 13 - 2 = 29, the text from "<Downloader>" through "</Downloader>".
  m_Answer = body.substr(begin, end + sizeof(kClose) - 1 - begin);
  return true;
}

bool CConfigure::parseDownloadInfo() {
  tinyxml2::XMLDocument doc;
  if (!m_Answer || doc.Parse(m_Answer->data(), m_Answer->size()) != tinyxml2::XML_SUCCESS ||
      !doc.RootElement()) {
    // Fields read before this call are left as they were; only the state marks the failure.
    ConfigState = StateNotLoaded;
    return false;
  }
  std::string answerProcess;
  bool hasProcess = false;
  for (const tinyxml2::XMLElement* el = doc.RootElement()->FirstChildElement(); el;
       el = el->NextSiblingElement()) {
    const std::string name = el->Name();
    // Only the root's direct children are read, whatever the root's name; a repeated element's
    // last copy wins, and unknown names are skipped.
    if (name == "Downloader_id") ReadInt(el, Downloader_id);
    else if (name == "Software_id") ReadInt(el, Software_id);
    else if (name == "Site_id") ReadInt(el, Site_id);
    else if (name == "Downloader_type") ReadInt(el, Downloader_type);
    else if (name == "Filesize") ReadInt64(el, Filesize);
    else if (name == "Software_name") ReadText(el, Software_name);
    else if (name == "Software_version") ReadText(el, Software_version);
    else if (name == "Process_name") { ReadText(el, answerProcess); hasProcess = true; }
    else if (name == "Install_url") ReadText(el, Install_url);
    else if (name == "Download_url") ReadText(el, Download_url);
    else if (name == "Banner_url") ReadText(el, Banner_url);
    else if (name == "Licensefile_url") ReadText(el, Licensefile_url);
    else if (name == "Md5") ReadText(el, Md5);
    else if (name == "Extra_download_url") ReadText(el, Extra_download_url);
    else if (name == "Cnet_download_url") ReadText(el, Cnet_download_url);
    else if (name == "Md5_extra") ReadText(el, Md5_extra);
  }
  // The service may wrap long values over several lines.
  if (hasProcess) {
    // The answer's name is checked only after its line breaks are gone, so a name wrapped across
    // lines is judged whole.
    RemoveLineBreaks(answerProcess);
    // The name becomes part of the product's path and of the search for its process.
    if (IsPlainFileName(answerProcess))
      Process_name = answerProcess;
    else
      LOG(INFO) << " Process_name of the answer refused, not a plain file name: \"" << answerProcess
                << "\"; kept: " << Process_name;
  }
  // Both addresses lose their breaks before appendRemotePaths copies them.
  RemoveLineBreaks(Download_url);
  RemoveLineBreaks(Extra_download_url);
  ConfigState = StateLoaded;
  ConfigSource = SourceService;
  appendRemotePaths();
  return true;
}

int CConfigure::printContent() const {
  // SourceFile logs as "File" and SourceService as "XML", the log names the record's sources go
  // by.
  if (ConfigSource == SourceFile)
    LOG(INFO) << " Configure Load From File! ";
  else if (ConfigSource == SourceService)
    LOG(INFO) << " Configure Load From XML! ";
  else
    LOG(INFO) << " Configure Load From Nothing! ";
  LOG(INFO) << " [File ContentLength]: " << Filesize;
  LOG(INFO) << " [Downloader Id]: " << Downloader_id;
  LOG(INFO) << " [SoftWare Id]: " << Software_id;
  LOG(INFO) << " [Site Id]: " << Site_id;
  LOG(INFO) << " [Language Id]: " << Language_id;
  LOG(INFO) << " [Software Name]: " << Software_name;
  LOG(INFO) << " [Software Version]: " << Software_version;
  LOG(INFO) << " [Remote Path]: " << Download_url;
  LOG(INFO) << " [MD5 String]: " << Md5;
  LOG(INFO) << " [Process Name]: " << Process_name;
  LOG(INFO) << " [Install Url]: " << Install_url;
  LOG(INFO) << " [Banner Url]: " << Banner_url;
  LOG(INFO) << " [Licensefile Url]: " << Licensefile_url;
  LOG(INFO) << " [Extra Download Url]: " << Extra_download_url;
  LOG(INFO) << " [Cnet Download Url]: " << Cnet_download_url;
  LOG(INFO) << " [MD5 Extra String]: " << Md5_extra;
  return 1;
}

const char* CConfigure::endpointName(bool hasDownloaderCfg, int siteId) {
  // A local downloader configuration overrides the site choice.
  if (hasDownloaderCfg) return "test";
  switch (siteId) {
    // These six site ids use the "cn" endpoint; any other id uses "com".
    case 54: case 93: case 118: case 127: case 133: case 290:
      return "cn";
    default:
      return "com";
  }
}

std::string CConfigure::packageTypeSuffix(float osVersion) {
  // Example: version 6.1 gives the suffix and 10.0 gives none.
  return osVersion < 10.0f ? "&package_type=5" : "";
}

std::string CConfigure::formatQueryUrl(const std::string& endpoint, int languageId,
                                       int downloaderId, int siteId, const std::string& suffix) {
  // The longest query is 48 fixed characters plus three 11-character ints, 81 in all, so 128 bytes
  // never truncate.
  char query[128];
  std::snprintf(query, sizeof(query), "/queryDownloader?LanguageId=%d&SoftWareID=%d&SiteID=%d",
                languageId, downloaderId, siteId);
  std::string base = endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + query + suffix;
}

const char* CConfigure::flowErrorLabel(int curlCode) {
  if (curlCode == CURLE_COULDNT_RESOLVE_HOST) return flow::FlowErrorLabel(flow::FlowError::QueryHostUnresolved);
  if (curlCode == CURLE_OPERATION_TIMEDOUT) return flow::FlowErrorLabel(flow::FlowError::QueryTimedOut);
  return nullptr;
}

// Integer division truncates: 1999 ms gives "1".
std::string CConfigure::elapsedLabel(long long milliseconds) {
  return std::to_string(milliseconds / 1000);
}

}  // namespace config
