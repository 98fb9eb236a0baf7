// Where the installed product reads its language, so that it starts in the language
// chosen for the installation.
#pragma once
#include <string>

#include "platform/Registry.h"

namespace install {

// The language value written for a language index: the code of the settings page
// ("en", "ja", ... — index 1 is always "ja" here), or a sibling product's own form.
std::string ProductLanguageCode(int languageIndex);

// Writes the language for the downloader's product into the registry store:
//   104             user hive, "Software\Pellucasta\Kelvrano", "kCurrentLanguage":
//                   "Chinese" for index 2, else "English";
//   113, 114, 115   user hive, "Software\Quorvelane\Drovix", "Lang": ja_JP, zh_CN, ...;
//   any other       machine hive, the installer's uninstall key "{<product>}_is1" in the
//                   32-bit view when the machine has one, "Inno Setup: Language".
// True when the value was written.
bool WriteProductLanguage(int downloaderId, int languageIndex, const std::string& productName);

// The uninstall key for the product: under the 32-bit view when its Uninstall key opens,
// else under the plain one when that opens, else empty.
std::string ProductUninstallKey(const std::string& productName, bool wowViewOpens,
                                bool plainViewOpens);

// The value the product reads its language from: the hive, the key (for the machine
// hive the uninstall key as the 32-bit view names it, without WOW6432Node), the value's
// name and the text, as WriteProductLanguage chooses them.
struct ProductLanguageValue {
  platform::Hive hive = platform::Hive::LocalMachine;
  std::string key, name, value;
};
ProductLanguageValue ProductLanguageFor(int downloaderId, int languageIndex, const std::string& productName);

// Writes the same value into the registry of the runner's prefix (`runner`, wine), where
// the Windows product run by it reads it. A failure is logged; true when written.
bool WriteProductLanguageInRunner(const std::string& runner, int downloaderId, int languageIndex,
                                  const std::string& productName);

}  // namespace install
