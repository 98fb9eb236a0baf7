/*
 * Builds the library's Settings. Defaults finds the folder of the file holding this code, reads
 * deployment.ini there or falls back to the built-in text, and maps its keys onto fields through
 * the kFromIni table. It then adds the current directory and the program's folder. Set lets the
 * host replace one field by name, including the two folders the ini never supplies.
 */
#include "weblog/WebLogSettings.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/IniFile.h"
#include "platform/Paths.h"

// The deployment settings of the build (skin/configure/deployment.ini), generated.
extern const char kVxBuiltInDeployment[];

namespace weblog {

const char kDeploymentFileName[] = "deployment.ini";

namespace {

std::string CurrentDirectory() {
  char buf[4096];
  // A failed getcwd, such as a path longer than the buffer, gives an empty working folder.
  return getcwd(buf, sizeof(buf)) ? std::string(buf) : std::string();
}

// Which deployment setting each library setting takes.
struct FromIni {
  const char* section;
  const char* key;
  std::string Settings::*field;
};
// Each row pairs an ini section and key with a pointer to a Settings member, so FromDeployment
// needs no per-field code. WorkingFolder and ProgramFolder have no row and come only from Defaults
// or Set.
const FromIni kFromIni[] = {
    {"WebLog", "LogService", &Settings::logService},
    {"WebLog", "ServiceAddressFile", &Settings::serviceAddressFile},
    {"WebLog", "Feedback", &Settings::feedback},
    {"WebLog", "CollectV1Host", &Settings::collectV1Host},
    {"WebLog", "Location", &Settings::location},
    {"Report", "Ga4Host", &Settings::ga4Host},
    {"Report", "AnalyticsCollector", &Settings::analytics},
    {"Report", "AnalyticsTestCollector", &Settings::analyticsTest},
    {"Tls", "ExtraCaBundle", &Settings::extraCaBundle},
};

}  // namespace

bool Settings::Set(const std::string& name, const std::string& value) {
  std::string* field = name == "LogService"               ? &logService
                       : name == "ServiceAddressFile"     ? &serviceAddressFile
                       : name == "Feedback"               ? &feedback
                       : name == "CollectV1Host"          ? &collectV1Host
                       : name == "Ga4Host"                ? &ga4Host
                       : name == "AnalyticsCollector"     ? &analytics
                       : name == "AnalyticsTestCollector" ? &analyticsTest
                       : name == "Location"               ? &location
                       : name == "ExtraCaBundle"          ? &extraCaBundle
                       : name == "WorkingFolder"          ? &workingFolder
                       : name == "ProgramFolder"          ? &programFolder
                                                          : nullptr;
  if (!field) return false;
  *field = value;
  // Only programFolder is given its final '/' here; every other value is stored as passed.
  if (field == &programFolder) programFolder = platform::WithSlash(programFolder);
  return true;
}

Settings Settings::FromDeployment(const std::string& iniText, const std::string& folder) {
  Settings s;
  const platform::IniFile ini = platform::IniFile::FromText(iniText);
  for (const FromIni& f : kFromIni) s.*f.field = ini.GetString(f.section, f.key);
  // With folder "/opt/app/", "ca.pem" becomes "/opt/app/ca.pem"; an absolute or empty value is
  // left unchanged.
  if (!s.extraCaBundle.empty() && s.extraCaBundle[0] != '/') s.extraCaBundle = folder + s.extraCaBundle;
  return s;
}

std::string Settings::LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Settings::LibraryFolder), &info) || !info.dli_fname) return std::string();
  // The loader may name the main program without a folder, or a library by the relative
  // path it was opened with: the file itself decides.
  struct stat code {}, program {};
  // If stat fails on the reported name, or it is the same device and inode as the running program,
  // the program's own folder is used.
  if (stat(info.dli_fname, &code) != 0 ||
      (stat(platform::ProgramPath().c_str(), &program) == 0 && code.st_dev == program.st_dev &&
       code.st_ino == program.st_ino))
    return platform::ProgramDir();
  char resolved[PATH_MAX];
  // An unresolvable path gives an empty folder, so Defaults uses the built-in settings.
  if (!realpath(info.dli_fname, resolved)) return std::string();
  return platform::WithSlash(platform::FolderOf(resolved));
}

Settings Settings::Defaults() {
  const std::string folder = LibraryFolder();
  std::string text;
  if (folder.empty() || !platform::ReadFile(folder + kDeploymentFileName, text)) text = kVxBuiltInDeployment;
  // Without a library folder, a relative CA bundle is taken from the program's folder instead.
  Settings s = FromDeployment(text, folder.empty() ? platform::ProgramDir() : folder);
  s.workingFolder = CurrentDirectory();
  s.programFolder = platform::ProgramDir();
  return s;
}

}  // namespace weblog
