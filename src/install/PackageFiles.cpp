/*
 * Names and prepares the install worker's files and decides whether an earlier download may be
 * reused. KeepOrDropPreviousDownload reads the ".db" record beside the package and compares it
 * with the expected version and digests. On a mismatch it deletes the package and its ".xml", and
 * it deletes the record in every case.
 */
#include "install/PackageFiles.h"

#include <cstdio>

#include "platform/FuntionImpl.h"
#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace install {

std::string WorkFolderNameFor(const std::string& extraUrlLabel, const std::string& softwareNameLabel) {
  return platform::NameInAddress(extraUrlLabel, softwareNameLabel);
}

std::string LocalPackageNameFor(const std::string& extraUrlLabel, const std::string& version) {
  std::string name = platform::FileNameOf(extraUrlLabel);
  size_t dot = name.rfind('.');
  // Only the part after the last dot is cut, so "setup.v2.exe" becomes "setup.v2"; a name without
  // a dot stays whole.
  if (dot != std::string::npos) name.erase(dot);
  std::string safeVersion = version;
  for (char& c : safeVersion)
    if (c == '/' || c == '\\') c = '_';
  // For a label ending "tool.exe" and version "1/2", the result is "tool_1_2", then ".exe" or
  // ".apk" depending on IsInstallerUrl.
  return name + "_" + safeVersion + (FuntionImpl::IsInstallerUrl(extraUrlLabel) ? ".exe" : ".apk");
}

bool PrepareWorkFolderAt(const std::string& tempFolder, const std::string& name,
                         std::string& workFolder) {
  if (tempFolder.empty()) return false;
  workFolder = tempFolder + name + "/";
  // workFolder is already set when the creation fails.
  return platform::CreateDirectories(workFolder);
}

void RemoveDownload(const std::string& package) {
  // Neither removal's result is checked, so a missing file is not an error.
  std::remove(package.c_str());
  std::remove((package + ".xml").c_str());
}

bool ReadPackageRecord(const std::string& recordPath, PackageRecord& out) {
  out = PackageRecord();
  platform::OwnedFile file(std::fopen(recordPath.c_str(), "rb"));
  if (!file) return false;
  char buffer[260];
  // An empty file still counts as read, returning true with both parts empty. fgets cuts a longer
  // first line at 259 characters.
  if (!std::fgets(buffer, sizeof(buffer), file.get())) return true;
  std::string line = buffer;
  size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.erase(end);
  size_t mark = line.find("###");
  if (mark == std::string::npos) return true;
  out.version = line.substr(0, mark);
  // The digest is everything after the first "###", including any later "###".
  out.digest = line.substr(mark + 3);
  return true;
}

bool PackageRecordMatches(const PackageRecord& record, const std::string& version,
                          const std::string& md5, const std::string& md5Extra) {
  if (record.version != version) return false;
  // Only the recorded digest is lower-cased; the expected digests are compared exactly as given.
  const std::string digest = platform::AsciiLower(record.digest);
  return digest == md5 || digest == md5Extra;
}

bool KeepOrDropPreviousDownload(const std::string& package, const std::string& version,
                                const std::string& md5, const std::string& md5Extra) {
  const std::string recordPath = package + ".db";
  PackageRecord record;
  // Without a readable record, nothing is deleted and the package is not treated as kept.
  if (!ReadPackageRecord(recordPath, record)) return false;
  const bool keep = PackageRecordMatches(record, version, md5, md5Extra);
  if (!keep) RemoveDownload(package);
  // The record goes either way, so each run writes a fresh one.
  std::remove(recordPath.c_str());
  return keep;
}

}  // namespace install
