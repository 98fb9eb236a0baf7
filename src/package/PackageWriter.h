// Builds skin packages: a zip archive from a folder or from a set of entries. Used by
// the packer and by tests that need a package of their own.
#pragma once
#include <map>
#include <string>

namespace package {

// Entry name ('/'-separated) -> content.
using PackageEntries = std::map<std::string, std::string>;

// Reads every regular file below the folder into entries named relative to it.
bool CollectFolder(const std::string& folder, PackageEntries& entries);

// Reads every entry of a zip archive.
bool ReadAllEntries(const std::string& zipBytes, PackageEntries& entries);

// Writes the entries as a deflated zip archive.
bool BuildZip(const PackageEntries& entries, std::string& zipBytes);

// Sets the text of the Label named `key` in a configure.xml document; false when the
// document does not parse or has no such label.
bool SetConfigureValue(std::string& configureXml, const std::string& key,
                       const std::string& value);

// Points every maker service the deployment settings of a package name at `url` (hosts
// given without a scheme at `host`), so that a program drawing pages from the package
// talks to nobody; false when the package cannot be read or rebuilt.
bool PointServicesAt(std::string& zipBytes, const std::string& url, const std::string& host);

}  // namespace package
