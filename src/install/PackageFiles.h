// The install worker's files: the work folder, the package's name, and the package
// record file that says which product version and digest an earlier download had.
#pragma once
#include <string>

namespace install {

// The work folder's name from the page's extra download address: the text after its
// last "/" up to the first "." after that; the product name when either is missing.
std::string WorkFolderNameFor(const std::string& extraUrlLabel, const std::string& softwareNameLabel);

// The package's file name: the extra address's file name without its extension, "_",
// the product version, and ".exe" for an installer address, else ".apk". Separators
// in the version become '_', so that the name never leaves its folder.
std::string LocalPackageNameFor(const std::string& extraUrlLabel, const std::string& version);

// The work folder (the temporary folder + name + '/'), created when missing; false
// when it cannot be made.
bool PrepareWorkFolderAt(const std::string& tempFolder, const std::string& name,
                         std::string& workFolder);

// Deletes a download: the package and its task-info file (the package + ".xml").
void RemoveDownload(const std::string& package);

// The first line of a package record file, split at its first "###".
struct PackageRecord {
  std::string version;
  std::string digest;
};

// Reads the first line (at most 259 characters); false when the file cannot be opened.
// A line without "###" leaves both parts empty.
bool ReadPackageRecord(const std::string& recordPath, PackageRecord& out);

// The recorded package may be kept: the same version, and the digest, lower-cased,
// equal to one of the expected digests exactly.
bool PackageRecordMatches(const PackageRecord& record, const std::string& version,
                          const std::string& md5, const std::string& md5Extra);

// What an earlier run left: when `package` + ".db" exists, the package and its
// task-info file stay if the record matches and are deleted otherwise; the record file
// is deleted in either case. True when the package was kept.
bool KeepOrDropPreviousDownload(const std::string& package, const std::string& version,
                                const std::string& md5, const std::string& md5Extra);

}  // namespace install
