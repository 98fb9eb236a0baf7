/*
 * Turns a folder or an existing archive into a map from entry name to content, and turns such a
 * map back into a deflated zip archive held in a string. CollectFolder and ReadAllEntries fill the
 * map, and BuildZip writes it out. PointServicesAt chains ReadAllEntries, an edit of the
 * deployment settings entry and BuildZip, so it rebuilds the whole archive instead of patching it.
 * SetConfigureValue only edits configure.xml text; putting that text back into the entries is left
 * to the caller.
 */
#include "package/PackageWriter.h"

#include <dirent.h>
#include <sys/stat.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "package/SkinPackage.h"
#include "package/ZipHandles.h"
#include "platform/Owned.h"

namespace package {

namespace {

// Recursive walk, where `rel` is the path below `root` and is empty at the top. Because lstat does
// not follow links, symbolic links, devices and FIFOs fall into neither branch and are skipped. An
// entry that cannot be stat'ed is skipped silently. A file that cannot be read makes the result
// false, but the walk goes on.
bool Walk(const std::string& root, const std::string& rel, PackageEntries& entries) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  platform::OwnedDir d(opendir(dir.c_str()));
  if (!d) return false;
  bool ok = true;
  while (dirent* e = readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string relName = rel.empty() ? name : rel + "/" + name;
    std::string full = root + "/" + relName;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The recursion is written first so that it still runs after an earlier failure; `ok &&
      // Walk(...)` would stop descending once anything had failed.
      ok = Walk(root, relName, entries) && ok;
    } else if (S_ISREG(st.st_mode)) {
      std::string content;
      if (!platform::ReadFile(full, content)) ok = false;
      entries[relName] = std::move(content);
    }
  }
  return ok;
}

}  // namespace

bool CollectFolder(const std::string& folder, PackageEntries& entries) {
  return Walk(folder, "", entries);
}

bool ReadAllEntries(const std::string& zipBytes, PackageEntries& entries) {
  SkinPackage pkg;
  if (!pkg.Open(zipBytes)) return false;
  for (const std::string& name : pkg.Names()) {
    // Names ending in '/' are folder entries with no content. Dropping them means an archive
    // rebuilt from these entries has none.
    if (!name.empty() && name.back() == '/') continue;
    std::string content;
    if (!pkg.Read(name, content)) return false;
    entries[name] = std::move(content);
  }
  return true;
}

bool BuildZip(const PackageEntries& entries, std::string& zipBytes) {
  zip_error_t err;
  zip_error_init(&err);
  ZipSource out(zip_source_buffer_create(nullptr, 0, 0, &err));
  if (!out) return false;
  ZipArchive za(zip_open_from_source(out.get(), ZIP_TRUNCATE, &err));
  zip_error_fini(&err);
  if (!za) return false;
  // The archive took our reference to the buffer; one more keeps it readable after
  // zip_close.
  zip_source_keep(out.get());
  // The map iterates in sorted name order, so the archive lists entries alphabetically whatever
  // order they were collected in.
  for (const auto& e : entries) {
    // libzip copies nothing here: the buffer must outlive zip_close, which it does.
    ZipSource s(zip_source_buffer(za.get(), e.second.data(), e.second.size(), 0));
    if (!s) return false;
    zip_int64_t idx = zip_file_add(za.get(), e.first.c_str(), s.get(), ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) return false;
    s.release();  // the archive's now
    zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 9);
  }
  if (!CloseArchive(za)) return false;
  zip_stat_t st;
  zip_stat_init(&st);
  // The buffer source now holds the finished archive. It must be stat'ed for its size and opened
  // before it can be read from the start.
  if (zip_source_stat(out.get(), &st) != 0 || zip_source_open(out.get()) != 0) return false;
  zipBytes.assign(static_cast<size_t>(st.size), '\0');
  // A zero-size result skips the read and counts as complete.
  zip_int64_t got = st.size ? zip_source_read(out.get(), &zipBytes[0], st.size) : 0;
  zip_source_close(out.get());
  return got == static_cast<zip_int64_t>(st.size);
}

bool SetConfigureValue(std::string& configureXml, const std::string& key,
                       const std::string& value) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(configureXml.c_str(), configureXml.size()) != tinyxml2::XML_SUCCESS) return false;
  // Depth-first search with an explicit stack. Children are pushed in document order and so popped
  // in reverse. With <Root><Label name="a"/><Label name="a"/></Root> the second Label is popped
  // first and is the only one changed. Matching on the name attribute and on the element name
  // "Label" is case-sensitive.
  std::vector<tinyxml2::XMLElement*> stack;
  if (doc.RootElement()) stack.push_back(doc.RootElement());
  while (!stack.empty()) {
    tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    const char* name = e->Attribute("name");
    if (name && key == name && std::string(e->Name()) == "Label") {
      e->SetAttribute("text", value.c_str());
      tinyxml2::XMLPrinter printer;
      doc.Print(&printer);
      // The whole document is printed again, so the formatting of the text may change along with
      // the one attribute.
      configureXml = printer.CStr();
      return true;
    }
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
  }
  return false;
}

bool PointServicesAt(std::string& zipBytes, const std::string& url, const std::string& host) {
  static const char* const kUrls[][2] = {
      {"DownloadInfo", "com"},     {"DownloadInfo", "cn"},      {"DownloadInfo", "test"},
      {"CrossEnd", "com"},         {"CrossEnd", "cn"},          {"CrossEnd", "test"},
      {"ExceptionReport", "update"}, {"ExceptionReport", "alert"},
      {"Report", "AnalyticsCollector"}, {"Report", "AnalyticsTestCollector"},
      {"WebLog", "LogService"},    {"WebLog", "ServiceAddressFile"}, {"WebLog", "Feedback"},
      {"WebLog", "Location"}};
  static const char* const kHosts[][2] = {{"Report", "Ga4Host"}, {"WebLog", "CollectV1Host"}};
  PackageEntries entries;
  if (!ReadAllEntries(zipBytes, entries)) return false;
  // operator[] creates an empty entry when the package has none, so such a package gains a
  // deployment.ini holding only these keys.
  std::string& text = entries["configure/deployment.ini"];
  platform::IniFile ini = platform::IniFile::FromText(text);
  for (const auto& k : kUrls) ini.Set(k[0], k[1], url);
  for (const auto& k : kHosts) ini.Set(k[0], k[1], host);
  text = ini.ToText();
  return BuildZip(entries, zipBytes);
}

}  // namespace package
