#include "install/ProductLanguage.h"

#include "platform/Registry.h"
#include "system/SystemInfo.h"

namespace {

const char kWowUninstall[] = "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string DrovixLanguage(int index) {
  switch (index) {
    case 1: return "ja_JP";
    case 2: return "zh_CN";
    case 3: return "es_ES";
    case 4: return "de_DE";
    case 5: return "fr_FR";
    case 6: return "ru_RU";
    case 7: return "pt_BR";
    case 10: return "zh_TW";
    default: return "en_US";
  }
}

}  // namespace

std::string ProductLanguageCode(int languageIndex) {
  static const char* const kCodes[20] = {"en", "ja", "zhcn", "es", "de", "fr", "ru",
                                         "pt", "ar", "it", "zhtw", "ko", "nl", "id",
                                         "tr", "hi", "th", "my", "se", "cz"};
  return languageIndex >= 0 && languageIndex < 20 ? kCodes[languageIndex] : "en";
}

std::string ProductUninstallKey(const std::string& productName, bool wowViewOpens,
                                bool plainViewOpens) {
  if (wowViewOpens)
    return "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + productName +
           "}_is1";
  if (plainViewOpens)
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + productName + "}_is1";
  return std::string();
}

bool WriteProductLanguage(int downloaderId, int languageIndex, const std::string& productName) {
  using platform::Hive;
  using platform::Registry;
  if (downloaderId == 104)
    return Registry::SetString(Hive::CurrentUser, "Software\\Pellucasta\\Kelvrano", "kCurrentLanguage",
                               languageIndex == 2 ? "Chinese" : "English");
  if (downloaderId >= 113 && downloaderId <= 115)
    return Registry::SetString(Hive::CurrentUser, "Software\\Quorvelane\\Drovix", "Lang",
                               DrovixLanguage(languageIndex));
  // Every Windows machine has the Uninstall key, and a 64-bit one its 32-bit view too,
  // where the 32-bit installer registers; a fresh store has neither until something
  // writes there, so the machine's kind stands for them.
  const bool wow = Registry::KeyExists(Hive::LocalMachine, kWowUninstall) || FuntionImpl::IsWow64();
  std::string key = ProductUninstallKey(productName, wow, true);
  if (key.empty()) return false;
  return Registry::SetString(Hive::LocalMachine, key, "Inno Setup: Language",
                             ProductLanguageCode(languageIndex));
}
