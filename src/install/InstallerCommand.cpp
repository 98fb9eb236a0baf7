#include "install/InstallerCommand.h"

#include <cstdio>

#include "system/WindowsRunner.h"

namespace install {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string InstallerLanguageCode(int languageIndex, int downloaderId) {
  static const char* const kCodes[20] = {"en", "ja", "zhcn", "es", "de", "fr", "ru",
                                         "pt", "ar", "it", "zhtw", "ko", "nl", "id",
                                         "tr", "hi", "th", "my", "se", "cz"};
  if (languageIndex < 0 || languageIndex >= 20) return "en";
  if (languageIndex == 1 && downloaderId >= 117 && downloaderId <= 125 && downloaderId != 121)
    return "jp";
  return kCodes[languageIndex];
}

std::string InstallerLogName(const std::string& softwareName, const std::tm& t) {
  std::string name = softwareName;
  for (char& c : name)
    if (c == '/' || c == '\\' || IsControl(static_cast<unsigned char>(c)) || c == '"') c = '_';
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "_Setup_%.4d%.2d%.2d%.2d%.2d%.2d.log", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return name + stamp;
}

const char* UncarriableIn(const std::string& value) {
  for (unsigned char c : value) {
    if (c == '"') return "a double quote";
    if (IsControl(c)) return "a control character";
  }
  return nullptr;
}

InstallerCommand BuildInstallerCommand(const InstallerCommandInput& in) {
  const std::string dir = in.driveForm ? FuntionImpl::ToDriveForm(in.installDir) : in.installDir;
  const char separator = in.driveForm ? '\\' : '/';
  const std::string language = InstallerLanguageCode(in.languageIndex, in.downloaderId);

  InstallerCommand out;
  // The switches, the directory with a separator added inside the quotes, the language.
  out.line = " /VERYSILENT /SP- /NORESTART /DIR=\"" + dir + separator + "\" /LANG=" + language;
  out.args = {"/VERYSILENT", "/SP-", "/NORESTART", "/DIR=" + dir + separator, "/LANG=" + language};
  // The installer's own log, only when the temporary folder is known.
  if (!in.tempFolder.empty()) {
    std::string log = in.tempFolder + in.logName;
    if (in.driveForm) log = FuntionImpl::ToDriveForm(log);
    out.line += " /LOG=\"" + log + "\"";
    out.args.push_back("/LOG=" + log);
  }
  // The tracking value for the product's installer script. The program's file name is
  // whatever it was saved as: a blank in it ("setup_CE42 (1).bin") is kept inside quotes,
  // a quote could end them and add switches of its own, so such a name tracks nothing.
  const bool tracked = in.crossEndOk && in.programFileName.find('_') != std::string::npos &&
                       !UncarriableIn(in.programFileName);
  const std::string tracking = tracked ? in.programFileName : std::string("null");
  const bool blank = tracking.find(' ') != std::string::npos;
  out.line += " /sptrack " + (blank ? "\"" + tracking + "\"" : tracking);
  out.args.push_back("/sptrack");
  out.args.push_back(tracking);
  return out;
}

size_t WideLength(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace install
