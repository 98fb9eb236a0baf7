// The skin package: a zip archive held in memory from which every page, image,
// language file and the embedded product configuration is read. Entry names are
// matched without regard to case, and '/' and '\' both separate folders.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "package/ZipHandles.h"

namespace package {

class SkinPackage {
 public:
  SkinPackage();
  ~SkinPackage();
  SkinPackage(const SkinPackage&) = delete;
  SkinPackage& operator=(const SkinPackage&) = delete;

  // Takes the archive's bytes; false when they are not a readable zip archive.
  bool Open(std::string zipBytes);
  bool IsOpen() const { return archive_ != nullptr; }

  bool Has(const std::string& name) const;
  // Reads one entry whole; false when it is missing or unreadable.
  bool Read(const std::string& name, std::string& out) const;
  // Entry names as stored in the archive.
  std::vector<std::string> Names() const;

  // The process-wide package registered at start-up (empty until then).
  static SkinPackage& Process();

  // Canonical form of an entry name: lower case, '\' as '/', no leading "./" or '/'.
  static std::string NormalName(const std::string& name);

 private:
  std::string bytes_;
  ZipArchive archive_;  // reads from bytes_: declared after it, so it goes first
  std::map<std::string, long long> index_;
  std::vector<std::string> names_;
  mutable std::mutex mutex_;  // libzip archives are not safe for concurrent reads
};

}  // namespace package
