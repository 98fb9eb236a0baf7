// The packer: builds skin packages and writes them into program files.
//
//   vxpack zip   FOLDER OUT.zip            pack a folder into a zip archive
//   vxpack embed PROGRAM PACKAGE.zip [RUNTIME-FILE]...
//        put the package into the program, in place, carrying the runtime files (the
//        reporting library, the starters) under runtime/ with their SHA-256 recorded in
//        runtime/sha256sums: the program is then one file
//   vxpack pack  PROGRAM OUT-PROGRAM [--skin FOLDER|ZIP] [--config KEY=VALUE]...
//                [--setting SECTION.KEY=VALUE]...
//        copy the program with its package, or the given one, changed: --config sets a
//        key of configure/configure.xml, --setting a value of configure/deployment.ini;
//        the runtime files the program carries stay in the copy's package (also with
//        --skin). Runtime files the program has beside it instead are copied beside
//        OUT-PROGRAM: the reporting library with the copy's deployment settings beside
//        it ("deployment.ini"), which the library reads when a program that names no
//        settings loads it. An unknown key or a value of the wrong form is refused (exit
//        status 2) and nothing is written.
//   vxpack show  PROGRAM [ENTRY]           list the package, or print one entry
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "package/EmbeddedPackage.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "package/PackageWriter.h"
#include "package/RuntimeFiles.h"
#include "package/SkinPackage.h"
#include "vxpack_rules.h"

namespace {

const char kConfigure[] = "configure/configure.xml";
const char kSettings[] = "configure/deployment.ini";
const char kWebLogLibrary[] = "libvxweblog.so";
// The starters for Windows programs (system/WindowsStarter.h), found beside the program.
const char* const kStarters[] = {"vxwinstart64.exe", "vxwinstart32.exe"};
const char kLibrarySettings[] = "deployment.ini";  // beside the library

int Usage() {
  std::cerr << "usage: vxpack zip FOLDER OUT.zip | embed PROGRAM PACKAGE.zip [RUNTIME-FILE]... |\n"
               "       pack PROGRAM OUT [--skin FOLDER|ZIP] [--config K=V]... [--setting S.K=V]... |\n"
               "       show PROGRAM [ENTRY]\n";
  return 2;
}

bool LoadEntries(const std::string& source, package::PackageEntries& entries) {
  if (platform::DirectoryExists(source)) return package::CollectFolder(source, entries);
  std::string bytes;
  if (!platform::ReadFile(source, bytes)) return false;
  return package::ReadAllEntries(bytes, entries);
}

// Finds an entry by its canonical name, so "Configure\configure.xml" matches too.
std::string* FindEntry(package::PackageEntries& entries, const std::string& name) {
  for (auto& e : entries)
    if (package::SkinPackage::NormalName(e.first) == package::SkinPackage::NormalName(name))
      return &e.second;
  return nullptr;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!platform::ReadFile(from, bytes) || !platform::WriteFileAtomic(to, bytes)) return false;
  struct stat st;
  if (stat(from.c_str(), &st) == 0) chmod(to.c_str(), st.st_mode & 07777);
  return true;
}

// The folder of a path with its '/', ready for a file name.
std::string FolderOf(const std::string& path) { return platform::WithSlash(platform::FolderOf(path)); }

// The program loads the reporting library and the starters for Windows programs from its
// own folder: a copy elsewhere gets those beside it too (the ones the program has beside
// it), and the copy's deployment settings beside the library, so that other programs
// loading it reach the same services. A copy beside its original shares them.
bool CopyRuntimeFilesAlong(const std::string& program, const std::string& out, const std::string& settings,
                           const package::PackageEntries& entries) {
  // A program that carries its runtime files needs none beside it.
  if (entries.count(package::kRuntimeSums)) return true;
  char a[PATH_MAX], b[PATH_MAX];
  if (realpath(FolderOf(program).c_str(), a) && realpath(FolderOf(out).c_str(), b) &&
      std::string(a) == b)
    return true;
  for (const char* starter : kStarters) {
    const std::string from = FolderOf(program) + starter;
    if (platform::FileExists(from) && !CopyFile(from, FolderOf(out) + starter)) return false;
  }
  const std::string from = FolderOf(program) + kWebLogLibrary, to = FolderOf(out) + kWebLogLibrary;
  if (!platform::FileExists(from)) return true;
  return CopyFile(from, to) && platform::WriteFileAtomic(FolderOf(out) + kLibrarySettings, settings);
}

int Refuse(const std::string& why) {
  std::cerr << "vxpack: " << why << "\n";
  return 2;
}

int Pack(int argc, char** argv) {
  if (argc < 4) return Usage();
  std::string program = argv[2], out = argv[3];
  package::PackageEntries entries;
  std::vector<std::pair<std::string, std::string>> configs, settings;
  std::string skin;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string v = argv[++i];
    size_t eq = v.find('=');
    if (a == "--skin") skin = v;
    else if (a == "--config" && eq != std::string::npos) configs.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    else if (a == "--setting" && eq != std::string::npos) settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    else return Usage();
  }
  // Every change is checked before anything is read or written.
  for (const auto& c : configs) {
    const std::string why = packrules::CheckConfig(c.first, c.second);
    if (!why.empty()) return Refuse(why);
  }
  for (const auto& st : settings) {
    const std::string why = packrules::CheckSetting(st.first, st.second);
    if (!why.empty()) return Refuse(why);
  }
  package::PackageEntries own;
  std::string bytes;
  const bool hasOwn = package::ReadEmbeddedPackage(program, bytes) && package::ReadAllEntries(bytes, own);
  if (!skin.empty()) {
    if (!LoadEntries(skin, entries)) {
      std::cerr << "vxpack: cannot read the package " << skin << "\n";
      return 1;
    }
    // The runtime files belong to the program, not to the skin: they stay.
    for (const auto& e : own)
      if (e.first.rfind("runtime/", 0) == 0) entries[e.first] = e.second;
  } else if (hasOwn) {
    entries = std::move(own);
  } else {
    std::cerr << "vxpack: " << program << " carries no readable package\n";
    return 1;
  }
  if (!configs.empty()) {
    std::string* xml = FindEntry(entries, kConfigure);
    if (!xml) {
      std::cerr << "vxpack: the package has no " << kConfigure << "\n";
      return 1;
    }
    for (const auto& c : configs) {
      if (!package::SetConfigureValue(*xml, c.first, c.second))
        return Refuse(std::string(kConfigure) + " has no key " + c.first);
    }
  }
  if (!settings.empty()) {
    std::string* text = FindEntry(entries, kSettings);
    platform::IniFile ini = platform::IniFile::FromText(text ? *text : std::string());
    for (const auto& s : settings) {
      const std::string name = packrules::SettingName(s.first);
      const size_t dot = name.find('.');
      ini.Set(name.substr(0, dot), name.substr(dot + 1), s.second);
    }
    if (text) *text = ini.ToText();
    else entries[kSettings] = ini.ToText();
  }
  const std::string* deploymentText = FindEntry(entries, kSettings);
  std::string zipBytes;
  if (!package::BuildZip(entries, zipBytes)) {
    std::cerr << "vxpack: cannot build the package\n";
    return 1;
  }
  if (!CopyFile(program, out) || !package::WriteEmbeddedPackage(out, zipBytes) ||
      !CopyRuntimeFilesAlong(program, out, deploymentText ? *deploymentText : std::string(), entries)) {
    std::cerr << "vxpack: cannot write " << out << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "zip" && argc == 4) {
    package::PackageEntries entries;
    std::string zipBytes;
    if (!package::CollectFolder(argv[2], entries) || !package::BuildZip(entries, zipBytes) ||
        !platform::WriteFileAtomic(argv[3], zipBytes)) {
      std::cerr << "vxpack: cannot pack " << argv[2] << "\n";
      return 1;
    }
    return 0;
  }
  if (cmd == "embed" && argc >= 4) {
    std::string zipBytes;
    bool ok = platform::ReadFile(argv[3], zipBytes);
    if (ok && argc > 4) {
      package::PackageEntries entries;
      ok = package::ReadAllEntries(zipBytes, entries);
      for (int i = 4; ok && i < argc; ++i) {
        ok = package::CarryRuntimeFile(entries, argv[i]);
        if (!ok) std::cerr << "vxpack: cannot read the runtime file " << argv[i] << "\n";
      }
      ok = ok && package::BuildZip(entries, zipBytes);
    }
    if (!ok || !package::WriteEmbeddedPackage(argv[2], zipBytes)) {
      std::cerr << "vxpack: cannot embed " << argv[3] << " into " << argv[2] << "\n";
      return 1;
    }
    return 0;
  }
  if (cmd == "pack") return Pack(argc, argv);
  if (cmd == "show" && (argc == 3 || argc == 4)) {
    std::string bytes;
    package::SkinPackage pkg;
    if (!package::ReadEmbeddedPackage(argv[2], bytes) || !pkg.Open(bytes)) {
      std::cerr << "vxpack: " << argv[2] << " carries no readable package\n";
      return 1;
    }
    if (argc == 3) {
      for (const auto& n : pkg.Names()) std::cout << n << "\n";
      return 0;
    }
    std::string content;
    if (!pkg.Read(argv[3], content)) return 1;
    std::cout << content;
    return 0;
  }
  return Usage();
}
