/*
 * Picks and writes the registry value from which an installed product reads its language at start.
 * ProductLanguageFor maps a downloader id and language index to a hive, key, value name and text.
 * WriteProductLanguage writes that value to this machine's registry, first rebuilding a
 * machine-hive key so that it lands in the 32-bit view when the machine has one.
 * WriteProductLanguageInRunner writes the unchanged value into a wine runner prefix's registry,
 * waits a bounded time, and logs the reason when it fails.
 */
#include "install/ProductLanguage.h"

#include "log/DiagnosticLog.h"
#include "platform/Registry.h"
#include "system/RunnerRegistry.h"
#include "system/SystemInfo.h"

namespace install {

namespace {

// A first start of wine in a prefix takes seconds; one that has not ended by then is stuck.
constexpr int kRunnerRegistryWaitSeconds = 60;

// The existence of this key is taken as a sign that the machine has a 32-bit registry view.
const char kWowUninstall[] = "SoftWare\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Indices 8, 9, anything above 10 and negatives all fall to "en_US"; index 10 gives "zh_TW".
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
  // Any index outside 0..19, such as -1 or 20, gives "en"; index 10 gives "zhtw".
  return languageIndex >= 0 && languageIndex < 20 ? kCodes[languageIndex] : "en";
}

// The 32-bit view wins when both flags are set; for product "X" that gives
// "SOFTWARE\Wow6432Node\...\Uninstall\{X}_is1". With both flags false the key is empty.
std::string ProductUninstallKey(const std::string& productName, bool wowViewOpens,
                                bool plainViewOpens) {
  if (wowViewOpens)
    return "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + productName +
           "}_is1";
  if (plainViewOpens)
    return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" + productName + "}_is1";
  return std::string();
}

ProductLanguageValue ProductLanguageFor(int downloaderId, int languageIndex, const std::string& productName) {
  using platform::Hive;
  // For 104, only index 2 gives "Chinese"; every other index, including out-of-range ones, gives
  // "English".
  if (downloaderId == 104)
    return {Hive::CurrentUser, "Software\\Pellucasta\\Kelvrano", "kCurrentLanguage",
            languageIndex == 2 ? "Chinese" : "English"};
  if (downloaderId >= 113 && downloaderId <= 115)
    return {Hive::CurrentUser, "Software\\Quorvelane\\Drovix", "Lang", DrovixLanguage(languageIndex)};
  // Passing true for the plain view and false for the 32-bit view always yields the plain key
  // here, so the runner path receives a non-empty key.
  return {Hive::LocalMachine, ProductUninstallKey(productName, false, true), "Inno Setup: Language",
          ProductLanguageCode(languageIndex)};
}

bool WriteProductLanguage(int downloaderId, int languageIndex, const std::string& productName) {
  using platform::Hive;
  using platform::Registry;
  ProductLanguageValue target = ProductLanguageFor(downloaderId, languageIndex, productName);
  if (target.hive == Hive::LocalMachine) {
    // Every Windows machine has the Uninstall key, and a 64-bit one its 32-bit view too,
    // where the 32-bit installer registers; a fresh store has neither until something
    // writes there, so the machine's kind stands for them.
    const bool wow = Registry::KeyExists(Hive::LocalMachine, kWowUninstall) || FuntionImpl::IsWow64();
    // Only the machine hive is rebuilt this way; the user-hive keys for 104 and 113..115 are
    // written exactly as chosen.
    target.key = ProductUninstallKey(productName, wow, true);
    if (target.key.empty()) return false;
  }
  return Registry::SetString(target.hive, target.key, target.name, target.value);
}

bool WriteProductLanguageInRunner(const std::string& runner, int downloaderId, int languageIndex,
                                  const std::string& productName) {
  // The key is used as ProductLanguageFor gives it, with no Wow6432Node prefix and no view check.
  const ProductLanguageValue target = ProductLanguageFor(downloaderId, languageIndex, productName);
  std::string why;
  // Waits at most kRunnerRegistryWaitSeconds (60); on failure `why` holds the reason, which is
  // logged below with the key and value.
  if (FuntionImpl::SetRunnerRegistryString(runner, target.hive, target.key, target.name, target.value,
                                           kRunnerRegistryWaitSeconds, why))
    return true;
  LOG(INFO) << " The product language was not written in the runner's registry (" << target.key << ", "
            << target.name << "=" << target.value << "): " << why;
  return false;
}

}  // namespace install
