// The system's own facts: its name and version rank, its machine, the screen, the
// registry store's strings, the time; the interface language, the file versions and
// the .NET Framework check are in SystemInfo_*.cpp.
#include "system/SystemInfo.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/OsRelease.h"
#include "platform/Registry.h"

namespace FuntionImpl {

namespace {

// Built on first use. ScreenSize copies the probe out under ProbeMutex and calls the copy without
// the lock, so a concurrent SetScreenProbe cannot swap it mid-call.
ScreenProbe& Probe() {
  static ScreenProbe probe;
  return probe;
}
std::mutex& ProbeMutex() {
  static std::mutex m;
  return m;
}

// The 32-bit view is listed first; IsWindows11 stops at the first of these keys that exists.
const char kNtCurrentVersion32[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
const char kNtCurrentVersion[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

}  // namespace

// ---- Windows name and version rank ------------------------------------------------

std::string GetOsNameAndVersion(float& version) {
  // A Linux system ranks as a current system: the old-system paths never apply.
  version = 10.0f;
  return platform::OsNameFromOsRelease(platform::ReadOsRelease());
}

// The isWindows11 flag and the Rtl pair win over major and minor: facts with rtl 10.0 and major 6,
// minor 2 give "Windows 10" and a rank of 10.0.
std::string WindowsNameAndVersion(const WindowsVersionFacts& f, float& version) {
  if (f.isWindows11) {
    version = 11.0f;
    return "Windows 11";
  }
  if (f.rtlMajor == 6 && f.rtlMinor == 3) {
    version = 8.1f;
    return "Windows 8.1";
  }
  if (f.rtlMajor == 10 && f.rtlMinor == 0) {
    version = 10.0f;
    return "Windows 10";
  }
  switch (f.major) {
    case 4:
      // Platform 2 is NT 4.0 and platform 1 is Windows 95; both rank 0.0.
      if (f.minor == 0 && (f.platformId == 2 || f.platformId == 1)) {
        version = 0.0f;
        return f.platformId == 2 ? "Windows NT 4.0" : "Windows 95";
      }
      if (f.minor == 10) {
        version = 1.0f;
        return "Windows 98";
      }
      if (f.minor == 90) {
        version = 2.0f;
        return "Microsoft Windows Me";
      }
      // An unlisted minor gives an empty name and leaves `version` untouched.
      return std::string();
    case 5:
      if (f.minor == 0) {
        version = 3.0f;
        return "Windows 2000";
      }
      if (f.minor == 1) {
        version = 4.0f;
        return "Windows XP";
      }
      if (f.minor == 2) {
        version = 5.0f;
        // Version 5.2 is XP x64 only on a workstation with an x64 processor; otherwise it is a
        // Server 2003 variant.
        if (f.workstation && f.x64Processor) return "Windows XP Professional x64 Edition";
        return f.serverR2 ? "Windows Server 2003 R2" : "Windows Server 2003";
      }
      return std::string();
    case 6:
      if (f.minor == 0) {
        version = 6.0f;
        return f.workstation ? "Windows Vista" : "Windows Server 2008";
      }
      if (f.minor == 1) {
        version = 7.0f;
        return f.workstation ? "Windows 7" : "Windows Server 2008 R2";
      }
      if (f.minor == 2) {
        version = 8.0f;
        return f.workstation ? "Windows 8" : "Windows Server 2012";
      }
      return std::string();
    // Any major outside 4 to 6, with no Rtl match, gives "Error" and leaves `version` as it was.
    default:
      return "Error";
  }
}

bool IsWindows11Build(const std::string& buildText) {
  // strtod reads the leading number: "22000" gives true, "19045" gives false, and text with no
  // number gives 0 and so false.
  double build = std::strtod(buildText.c_str(), nullptr);
  if (!(build > 0)) return false;  // also NaN
  // A value beyond the 32-bit range is answered before the cast, which a 32-bit long could not
  // hold.
  if (build > 2147483647.0) return true;
  return static_cast<long>(build) > 21999;
}

bool IsWindows11() {
  const char* keys[] = {kNtCurrentVersion32, kNtCurrentVersion};
  for (const char* key : keys) {
    if (!platform::Registry::KeyExists(platform::Hive::LocalMachine, key)) continue;
    std::string build;
    // With neither value present, `build` stays empty and reads as false. The first existing key
    // decides even when it has no build value.
    if (!platform::Registry::GetString(platform::Hive::LocalMachine, key, "CurrentBuild", build))
      platform::Registry::GetString(platform::Hive::LocalMachine, key, "CurrentBuildNumber", build);
    return IsWindows11Build(build);
  }
  return false;
}

bool IsMachine64Bit(const std::string& m) {
  // Only exact names match, so "i686" or "armv7l" read as 32-bit.
  static const char* const k64[] = {"x86_64", "amd64", "aarch64", "arm64", "ppc64", "ppc64le",
                                    "s390x", "riscv64", "mips64", "sparc64", "loongarch64", "ia64",
                                    "alpha"};
  for (const char* name : k64)
    if (m == name) return true;
  return false;
}

bool IsWow64() {
  utsname u;
  // A failed uname reads as 32-bit, which makes Refuses32BitSystem refuse when Support32System is
  // "0".
  if (uname(&u) != 0) return false;
  return IsMachine64Bit(u.machine);
}

bool Refuses32BitSystem(const std::string& support32System, bool isWow64) {
  // Only the exact text "0" refuses; "", "1" or " 0" never do.
  return support32System == "0" && !isWow64;
}

// ---- Screen, registry strings, time --------------------------------

void SetScreenProbe(ScreenProbe probe) {
  std::lock_guard<std::mutex> lock(ProbeMutex());
  Probe() = std::move(probe);
}

double ScreenSize(int& width, int& height) {
  // Zeroed first, so a missing probe or a failed one leaves 0 × 0.
  width = height = 0;
  ScreenProbe probe;
  {
    std::lock_guard<std::mutex> lock(ProbeMutex());
    probe = Probe();
  }
  int monitorWidth = 0;
  if (!probe || !probe(width, height, monitorWidth)) {
    width = height = 0;
    return 0.0;
  }
  // A width of 3840 over a monitor width of 1920 gives 2.0; a monitor width of 0 gives 0 instead
  // of a division by zero.
  return monitorWidth > 0 ? static_cast<double>(width) / monitorWidth : 0.0;
}

std::string ReadMachineString(const std::string& key, const std::string& valueName) {
  std::string text;
  if (!platform::Registry::GetString(platform::Hive::LocalMachine, key, valueName, text))
    return std::string();
  return text;
}

bool WriteMachineString(const std::string& key, const std::string& valueName,
                        const std::string& text) {
  return platform::Registry::SetString(platform::Hive::LocalMachine, key, valueName, text);
}

std::string ChinaTimeTextAt(std::time_t utc) {
  // The fixed eight-hour shift plus gmtime_r ignores the local time zone: utc 0 gives "1970-01-01
  // 08:00:00".
  std::time_t shifted = utc + 8 * 3600;
  std::tm t;
  if (!gmtime_r(&shifted, &t)) return std::string();
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string ChinaTimeText() { return ChinaTimeTextAt(std::time(nullptr)); }

// ---- Firewall ----------------------------------------------------------------------

int AuthorizeInFirewall(const std::string& programPath) {
  // REGDB_E_CLASSNOTREG: what Windows reports when no firewall manager is registered.
  const unsigned long kClassNotRegistered = 0x80040154UL;
  // Both lines print the same code; stdout is flushed so the text appears even when the process
  // ends soon after.
  std::printf("CoCreateInstance failed: 0x%08lx\n", kClassNotRegistered);
  std::printf("WindowsFirewallInitialize failed: 0x%08lx\n", kClassNotRegistered);
  std::fflush(stdout);
  return -1;
}

}  // namespace FuntionImpl
