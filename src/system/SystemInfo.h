// System queries of the FuntionImpl family: stateless, callable from any thread. Every
// query falls back to a neutral value (empty text, false, 0, English) instead of failing.
//
// The decisions the installer makes from Windows facts (the Windows name table, the
// Windows 11 build rule, the language tables, the .NET Framework check, the file version
// block) are kept as pure functions over those facts; the queries feed them with the
// Linux facts: os-release, the locale, the machine, our own version record.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/OsRelease.h"

namespace FuntionImpl {

// ---- Windows name and version rank ------------------------------------------------

// The system's name and its version rank (10.0 means a current system; below 10 is
// older, which the download-information request marks with "&package_type=5"). On
// Linux: the distribution's PRETTY_NAME from os-release, ranked as a current system.
std::string GetOsNameAndVersion(float& version);

// The distribution's name from os-release text (PRETTY_NAME, else NAME, else "Linux").
using platform::OsNameFromOsRelease;

// What Windows reports about itself, the input of the Windows name table.
struct WindowsVersionFacts {
  bool isWindows11 = false;
  // ntdll's RtlGetNtVersionNumbers; 0.0 when it could not be asked.
  unsigned rtlMajor = 0, rtlMinor = 0;
  // GetVersionExW's extended record and GetSystemInfo.
  unsigned major = 0, minor = 0;
  // dwPlatformId: VER_PLATFORM_WIN32_NT (2) or VER_PLATFORM_WIN32_WINDOWS (1, Windows 9x).
  unsigned platformId = 2;
  bool workstation = true;       // VER_NT_WORKSTATION
  bool x64Processor = false;     // PROCESSOR_ARCHITECTURE_AMD64
  bool serverR2 = false;         // GetSystemMetrics(SM_SERVERR2) != 0
};

// The Windows name and version rank for the facts; the version is left unchanged where
// the table gives none (an empty name, or "Error").
std::string WindowsNameAndVersion(const WindowsVersionFacts& facts, float& version);

// True when the build number text ("CurrentBuild"), read as a number and truncated to
// an integer, is above 21999.
bool IsWindows11Build(const std::string& buildText);
// The registry's CurrentBuild (else CurrentBuildNumber) under the Windows NT key, first
// in its 32-bit view; false when neither is there, as on every Linux machine.
bool IsWindows11();

// True when the machine is 64-bit: the 32-bit Windows program then runs under WOW64.
// Taken from the kernel's machine name, so a 32-bit personality (setarch i686) reads
// as a 32-bit system.
bool IsWow64();
bool IsMachine64Bit(const std::string& unameMachine);

// The start-up refusal: Support32System is exactly "0" on a 32-bit system.
bool Refuses32BitSystem(const std::string& support32System, bool isWow64);

// ---- Interface language ----------------------------------------------------------

// The user's interface language as a Windows language identifier: LC_ALL, else
// LC_MESSAGES, else LANG, mapped onto the identifiers of the tables. "C" and "POSIX"
// (and no locale at all) read as English (United States); a locale we cannot map is
// the neutral identifier 0.
uint16_t UserDefaultUILanguage();
uint16_t LanguageIdFromLocale(const std::string& locale);

// "language_country" for the identifier; "0x%.4x_0x%.4x" when it is not in the table.
std::string UiLanguageNameFor(uint16_t langId);
std::string UiLanguageName();

// The program's language index (0..19) for the identifier; 0 (English) when unlisted.
int DefaultLanguageIndexFor(uint16_t langId);
int DefaultLanguageIndex();

// The language code of reports (the funnel documents' `tools_lang`) for a language
// index ("en" for unknown indexes).
std::string ReportLanguageCode(int languageIndex);

// ---- Screen, file version, registry strings, time --------------------------------

// The display's pixel size; returns that width divided by the monitor's width (the
// display scale). Without a display (headless): 0 × 0 and 0.
double ScreenSize(int& width, int& height);
// The UI host that owns the display tells the query how to measure it.
using ScreenProbe = std::function<bool(int& pixelWidth, int& pixelHeight, int& monitorWidth)>;
void SetScreenProbe(ScreenProbe probe);

// "%d.%d.%d.%d" of the file's version; empty when the file has none. A PE image carries
// it in its version block; our own program carries a version record that this reads
// back from the file.
std::string FileVersionText(const std::string& path);
std::string FileVersionTextFromBytes(const std::string& fileBytes);

// String values of the machine hive of the registry store; empty on any failure.
std::string ReadMachineString(const std::string& key, const std::string& valueName);
bool WriteMachineString(const std::string& key, const std::string& valueName,
                        const std::string& text);

// The time in UTC+8 (China Standard Time, no daylight saving),
// "%04d-%02d-%02d %02d:%02d:%02d".
std::string ChinaTimeText();
std::string ChinaTimeTextAt(std::time_t utc);

// ---- .NET Framework check ---------------------------------------------------------

// The NetFrameworkVersion setting of a NetFrameCheck.db text, taken unchanged after the
// "=" (line break included); empty when there is none before a "[Text]" line.
std::string NetFrameworkVersionFromDb(const std::string& dbText);
// True when the installed version is lower than the required one, comparing four
// dot-separated integers from the first; an empty requirement never asks.
bool NetFrameworkIsOlder(const std::string& local, const std::string& required);
// True when the installed product will ask for a newer .NET Framework: the requirement
// of installDir/NetFrameCheck.db against the registry's v4 Client "Version".
bool WillShowNetFrameCheck(const std::string& installDir);

// ---- Firewall ----------------------------------------------------------------------

// Authorising the program in the Windows Firewall. Linux has no firewall manager of
// that kind: the step prints what Windows prints when the manager's class is not
// registered and returns -1, which the caller ignores.
int AuthorizeInFirewall(const std::string& programPath);

}  // namespace FuntionImpl
