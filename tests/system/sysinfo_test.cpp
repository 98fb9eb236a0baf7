// System queries: the Windows decision tables as pure functions, and the Linux facts
// that feed them (locale, os-release, the machine, the program file's version).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "system/SystemInfo.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace {

using namespace FuntionImpl;
using testutil::ScopedEnv;

// Each row pairs version facts with the name WindowsNameAndVersion must return and the float rank
// it must store. The loop seeds the output with -1, so a row expecting -1 shows that no rank was
// written for it.
TEST(WindowsNameTable, EveryRow) {
  struct Case {
    WindowsVersionFacts f;
    const char* name;
    float version;  // -1: left unchanged
  };
  // Only major and minor are set here. Every other field keeps the type's default member values,
  // so each variant below changes just the fields that move it to another row.
  auto facts = [](unsigned major, unsigned minor) {
    WindowsVersionFacts f;
    f.major = major;
    f.minor = minor;
    return f;
  };
  // Same 6.2 numbers and rtlMajor 10 as the rtl10 row below: only the isWindows11 flag turns
  // "Windows 10" into "Windows 11".
  WindowsVersionFacts win11 = facts(6, 2);
  win11.isWindows11 = true;
  win11.rtlMajor = 10;
  // Both report 6.2, which alone names "Windows 8". The rtl fields decide instead, giving 8.1 for
  // 6.3 and 10 for rtlMajor 10.
  WindowsVersionFacts rtl81 = facts(6, 2);
  rtl81.rtlMajor = 6, rtl81.rtlMinor = 3;
  WindowsVersionFacts rtl10 = facts(6, 2);
  rtl10.rtlMajor = 10;
  // Three facts share 4.0. The default gives "Windows NT 4.0", platformId 1 gives "Windows 95",
  // and platformId 0 gives an empty name with no rank.
  WindowsVersionFacts win95 = facts(4, 0);
  win95.platformId = 1;
  WindowsVersionFacts win32s = facts(4, 0);
  win32s.platformId = 0;
  // All three 5.2 variants rank 5.0. x64Processor picks the XP x64 name; on a non-workstation,
  // serverR2 separates "Server 2003 R2" from plain "Server 2003".
  WindowsVersionFacts xp64 = facts(5, 2);
  xp64.x64Processor = true;
  WindowsVersionFacts r2 = facts(5, 2);
  r2.workstation = false, r2.serverR2 = true;
  WindowsVersionFacts srv2003 = facts(5, 2);
  srv2003.workstation = false;
  // Server builds share Vista's, 7's and 8's numbers and ranks (6.0, 7.0, 8.0) and differ only by
  // clearing workstation.
  auto server = [&](unsigned minor) {
    WindowsVersionFacts f = facts(6, minor);
    f.workstation = false;
    return f;
  };
  // The ranks order releases rather than quoting their numbers: 98 is 1, Me 2, 2000 3, XP 4, up to
  // 8 at 8, 8.1 at 8.1, 10 and 11. Unknown combinations get a name but no rank: 3.51 gives
  // "Error", while 4.3, 5.7, 6.4 and platformId 0 give "".
  const Case cases[] = {
      {win11, "Windows 11", 11.0f},
      {rtl81, "Windows 8.1", 8.1f},
      {rtl10, "Windows 10", 10.0f},
      {facts(4, 0), "Windows NT 4.0", 0.0f},
      {win95, "Windows 95", 0.0f},
      {facts(4, 10), "Windows 98", 1.0f},
      {facts(4, 90), "Microsoft Windows Me", 2.0f},
      {facts(5, 0), "Windows 2000", 3.0f},
      {facts(5, 1), "Windows XP", 4.0f},
      {xp64, "Windows XP Professional x64 Edition", 5.0f},
      {r2, "Windows Server 2003 R2", 5.0f},
      {srv2003, "Windows Server 2003", 5.0f},
      {facts(6, 0), "Windows Vista", 6.0f},
      {server(0), "Windows Server 2008", 6.0f},
      {facts(6, 1), "Windows 7", 7.0f},
      {server(1), "Windows Server 2008 R2", 7.0f},
      {facts(6, 2), "Windows 8", 8.0f},
      {server(2), "Windows Server 2012", 8.0f},
      {facts(3, 51), "Error", -1},
      {facts(4, 3), "", -1},
      {win32s, "", -1},
      {facts(5, 7), "", -1},
      {facts(6, 4), "", -1},
  };
  for (const Case& c : cases) {
    // Reset for every row so that an earlier row's written rank cannot pass for this row's.
    float version = -1;
    EXPECT_EQ(WindowsNameAndVersion(c.f, version), c.name) << c.f.major << "." << c.f.minor;
    EXPECT_FLOAT_EQ(version, c.version) << c.name;
  }
  // Windows 8.1 ranks below Windows 10, the line the old-system checks draw.
  float v81 = 0;
  WindowsNameAndVersion(rtl81, v81);
  EXPECT_LT(v81, 10.0f);
}

// Only the leading number counts against 22000: "22621.2861" passes and "21999.9" fails. Empty,
// non-digit and negative text give false, and a value above the 32-bit range such as 99999999999
// still counts as Windows 11.
TEST(WindowsNameTable, Windows11StartsAtBuild22000) {
  struct {
    const char* build;
    bool win11;
  } cases[] = {{"22000", true}, {"21999", false}, {"22621.2861", true}, {"21999.9", false},
               {"", false},      {"abc", false},   {"-22000", false},    {"99999999999", true}};
  for (const auto& c : cases) EXPECT_EQ(IsWindows11Build(c.build), c.win11) << c.build;
}

TEST(WindowsNameTable, Windows11ReadsThe32BitViewFirst) {
  std::string dir = testutil::MakeTempDir("win11");
  testutil::ScopedRegistry registry(dir);
  using platform::Hive;
  using platform::Registry;
  // The store starts empty, so no build number is found.
  EXPECT_FALSE(IsWindows11());
  // With only the 64-bit view holding CurrentBuildNumber, 22000 meets the threshold.
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                  "CurrentBuildNumber", "22000"));
  EXPECT_TRUE(IsWindows11());
  // Once the 32-bit view's key opens, its values decide, even when it has none.
  ASSERT_TRUE(Registry::CreateKey(Hive::LocalMachine,
                                  "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion"));
  EXPECT_FALSE(IsWindows11());
  // The 32-bit view's value is named CurrentBuild, not CurrentBuildNumber. Setting 22631 there
  // turns the answer back to true.
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine,
                                  "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion",
                                  "CurrentBuild", "22631"));
  EXPECT_TRUE(IsWindows11());
}

// PRETTY_NAME wins over NAME. Single or double quotes are stripped, and backslash escapes inside
// double quotes are undone. NAME alone is used as given, and empty text falls back to "Linux".
TEST(LinuxFacts, DistributionNameFromOsRelease) {
  struct {
    const char* text;
    const char* name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 39'\n", "Fedora Linux 39"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Arch\n", "Arch"},
      {"", "Linux"},
  };
  for (const auto& c : cases) EXPECT_EQ(OsNameFromOsRelease(c.text), c.name);
  // On the running Linux system the rank is 10.0, the same value the table above gives Windows 10.
  float version = 0;
  EXPECT_FALSE(GetOsNameAndVersion(version).empty());
  EXPECT_FLOAT_EQ(version, 10.0f);
}

// A refusal needs the support value to be exactly "0" and the wow64 flag false. "00", " 0" and ""
// do not refuse, and wow64 true cancels an exact "0".
TEST(LinuxFacts, ThirtyTwoBitRefusalNeedsA32BitMachineAndExactlyZero) {
  EXPECT_TRUE(IsMachine64Bit("x86_64"));
  EXPECT_TRUE(IsMachine64Bit("aarch64"));
  EXPECT_FALSE(IsMachine64Bit("i686"));
  EXPECT_FALSE(IsMachine64Bit("armv7l"));
  struct {
    const char* support32;
    bool wow64, refuses;
  } cases[] = {{"0", false, true}, {"0", true, false}, {"1", false, false},
               {"", false, false}, {"00", false, false}, {" 0", false, false}};
  for (const auto& c : cases)
    EXPECT_EQ(Refuses32BitSystem(c.support32, c.wow64), c.refuses) << "'" << c.support32 << "'";
}

// Known ids give Language_Country names. An id without a row is written as "0x" plus four
// lowercase hex digits on both sides of the underscore, so 4122 (0x101a) gives "0x101a_0x101a" and
// 65535 gives "0xffff_0xffff".
TEST(LanguageTables, NamesOfInterfaceLanguages) {
  struct {
    uint16_t id;
    const char* name;
  } cases[] = {
      {0, "Neutral_Neutral"},
      {1033, "English_United States"},
      {1044, "Norwegian_Norway (Bokm?l)"},
      {1071, "Macedonian (FYROM)_Macedonian (FYROM)"},
      {2052, "Chinese_PRC"},
      {3098, "Serbian_Serbia (Cyrillic)"},
      {14337, "Arabic_U.A.E."},
      {20490, "Spanish_Puerto Rico"},
      {4122, "0x101a_0x101a"},
      {2066, "0x0812_0x0812"},
      {65535, "0xffff_0xffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(UiLanguageNameFor(c.id), c.name) << c.id;
}

// Indices follow ReportLanguageCode's order, so 1041 gives 1 ("ja") and 2052 gives 2 ("zh-cn").
// Several ids share one index: 1034, 20490 and 3082 all give 3 ("es"). Ids without a row, and 0,
// give 0 ("en").
TEST(LanguageTables, DefaultLanguageIndex) {
  struct {
    uint16_t id;
    int index;
  } cases[] = {
      {1033, 0},  {11273, 0}, {1041, 1},  {2052, 2},  {1034, 3},  {20490, 3}, {3082, 3},
      {5127, 4},  {6156, 0},  {5132, 5},  {1049, 6},  {2070, 7},  {1025, 8},  {2049, 0},
      {2064, 9},  {3076, 10}, {4100, 0},  {2066, 11}, {2067, 12}, {1057, 13}, {1055, 14},
      {1081, 15}, {1054, 16}, {2110, 17}, {2077, 18}, {1029, 19}, {3098, 0},  {4122, 0},
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultLanguageIndexFor(c.id), c.index) << c.id;
}

// The index picks from a 20-entry list. Anything outside 0..19 on either side falls back to "en".
TEST(LanguageTables, ReportLanguageCodes) {
  const char* codes[] = {"en", "ja", "zh-cn", "es", "de", "fr", "ru", "pt", "ar", "it",
                         "zh-tw", "ko", "nl", "id", "tr", "hi", "th", "my", "se", "cz"};
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ReportLanguageCode(i), codes[i]) << i;
  EXPECT_EQ(ReportLanguageCode(-1), "en");
  EXPECT_EQ(ReportLanguageCode(20), "en");
}

// The locale variables stand for GetUserDefaultUILanguage, LC_ALL first.
TEST(LanguageTables, InterfaceLanguageFromTheLocale) {
  // A nullptr leaves the variable unset. LC_ALL beats LC_MESSAGES, which beats LANG, while empty
  // values are skipped so LANG decides. "@latin" picks the Latin Serbian id. A bare "pt" maps to
  // 1046, and fr_SN falls back to 1036. C.UTF-8 and no LANG give 1033; an unknown language gives
  // 0.
  struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    uint16_t id;
    const char* name;
    int index;
  } cases[] = {
      {nullptr, nullptr, "sr_RS.UTF-8", 3098, "Serbian_Serbia (Cyrillic)", 0},
      {nullptr, nullptr, "sr_RS.UTF-8@latin", 2074, "Serbian_Serbia (Latin)", 0},
      {nullptr, nullptr, "hr_BA.UTF-8", 4122, "0x101a_0x101a", 0},
      {nullptr, nullptr, "de_AT.UTF-8", 3079, "German_Austria", 4},
      {nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", 1041, "Japanese_Japan", 1},
      {"zh_TW.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", 1028, "Chinese_Taiwan", 10},
      {"", "", "es_ES.UTF-8", 3082, "Spanish_Spain (International sort)", 3},
      {nullptr, nullptr, "pt", 1046, "Portuguese_Brazil", 7},
      {nullptr, nullptr, "fr_SN.UTF-8", 1036, "French_France", 5},
      {nullptr, nullptr, "C.UTF-8", 1033, "English_United States", 0},
      {nullptr, nullptr, nullptr, 1033, "English_United States", 0},
      {nullptr, nullptr, "xx_YY.UTF-8", 0, "Neutral_Neutral", 0},
  };
  for (const auto& c : cases) {
    // The guards last one iteration, so each row starts from its own three variables and nothing
    // leaks into the next row or test.
    ScopedEnv a("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
    std::string what = c.lang ? c.lang : "(no LANG)";
    EXPECT_EQ(UserDefaultUILanguage(), c.id) << what;
    EXPECT_EQ(UiLanguageName(), c.name) << what;
    EXPECT_EQ(DefaultLanguageIndex(), c.index) << what;
  }
}

// The text is "YYYY-MM-DD HH:MM:SS" at a fixed UTC+8 offset. Epoch 0 reads 08:00:00, and 20:30 UTC
// on Dec 31 rolls over to 04:30 the next year.
TEST(ChinaTime, IsUtcPlusEightAcrossDayAndYearEnds) {
  struct {
    std::time_t utc;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 08:00:00"},
      {1798749000, "2027-01-01 04:30:00"},  // 2026-12-31 20:30:00 UTC
      {1798732799, "2026-12-31 23:59:59"},  // 2026-12-31 15:59:59 UTC
      {1709136000, "2024-02-29 00:00:00"},  // 2024-02-28 16:00:00 UTC, a leap day
  };
  for (const auto& c : cases) EXPECT_EQ(ChinaTimeTextAt(c.utc), c.text) << c.utc;
  // The current time cannot be pinned, so only the shape is checked: 19 characters with the space
  // at index 10 between date and time.
  std::string now = ChinaTimeText();
  ASSERT_EQ(now.size(), 19u);
  EXPECT_EQ(now[10], ' ');
}

// The value is returned with its line ending kept ("4.6.2\n", "4.8\r\n"), and a leading UTF-8 BOM
// does not hide [Settings]. The key must match exactly: a space before '=' or an empty key does
// not count. Only the first '=' splits, so "4.6=2" stays whole, and a last line without a newline
// yields "4.7".
TEST(NetFrameCheck, RequiredVersionFromTheDbFile) {
  struct {
    const char* db;
    const char* required;
  } cases[] = {
      {"[Settings]\nNetFrameworkVersion=4.6.2\n[Text]\nA=b\n", "4.6.2\n"},
      {"\xEF\xBB\xBF[Settings]\r\nNetFrameworkVersion=4.8\r\n", "4.8\r\n"},
      {"[Settings]\nOther=1\n[Text]\nNetFrameworkVersion=4.6.2\n", ""},
      {"[Text]\n[Settings]\nNetFrameworkVersion=4.6.2\n", ""},
      {"NetFrameworkVersion=4.6.2\n[Settings]\n", ""},
      {"[Settings]\n=4.6.2\nNetFrameworkVersion =4.7\n", ""},
      {"[Settings]\n[Other]\nNetFrameworkVersion=4.7", "4.7"},
      {"[Settings]\nNetFrameworkVersion=4.6=2\n", "4.6=2\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NetFrameworkVersionFromDb(c.db), c.required) << c.db;
  // A line longer than the reader's 1023 characters is read in pieces.
  std::string longLine = "[Settings]\n" + std::string(1023, 'x') + "NetFrameworkVersion=4.7\n";
  EXPECT_EQ(NetFrameworkVersionFromDb(longLine), "4.7\n");
}

TEST(NetFrameCheck, VersionComparison) {
  struct {
    const char* local;
    const char* required;
    bool older;
  } cases[] = {
      {"4.8.04084", "4.6.2\n", false}, {"4.5.51209", "4.6.2\n", true}, {"4.6.2", "4.6.2", false},
      {"4.6", "4.6.0.0", false},       {"4.6", "4.6.0.1", true},       {"", "4.0", true},
      {"4.6.2", "", false},            {"5", "4.9.9.9", false},        {"4.7.1.9", "4.7.2", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NetFrameworkIsOlder(c.local, c.required), c.older) << c.local << " vs " << c.required;
}

TEST(NetFrameCheck, ReadsTheInstallFolderAndTheRegistryStore) {
  std::string dir = testutil::MakeTempDir("netfx");
  testutil::ScopedRegistry registry(dir + "/hives");
  // Without NetFrameCheck.db there is no requirement, so no check shows.
  EXPECT_FALSE(WillShowNetFrameCheck(dir)) << "no db file";
  testutil::WriteAll(dir + "/NetFrameCheck.db", "[Settings]\nNetFrameworkVersion=4.6.2\n");
  EXPECT_TRUE(WillShowNetFrameCheck(dir)) << "no .NET recorded";
  const char* key = "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Client";
  // A Version value of the wrong type, a DWORD, is treated as no recorded version.
  platform::RegValue number;
  number.type = platform::RegType::Dword;
  number.dword = 99;
  ASSERT_TRUE(platform::Registry::SetValue(platform::Hive::LocalMachine, key, "Version", number));
  EXPECT_TRUE(WillShowNetFrameCheck(dir)) << "only a string value counts";
  // 4.8.04084 is not older than the required 4.6.2, so the check no longer shows.
  ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine, key, "Version", "4.8.04084"));
  EXPECT_FALSE(WillShowNetFrameCheck(dir));
}

// The lambda builds "MZ" and 62 zero bytes, then a VS_VERSIONINFO block: total length, value
// length, type, the UTF-16 key, terminator and padding. It then writes the fixed info: signature,
// struct version, file version and product version, six DWORDs or 24 bytes, plus 28 zero bytes,
// which makes up the 52-byte value. A different product version shows that the file version is the
// one read.
TEST(FileVersion, VersionBlocksAndOurRecord) {
  // A PE image's VS_VERSIONINFO with file version 1.2.3.4 (product version 9.9.9.9).
  auto pe = [](uint16_t valueLength, uint32_t signature) {
    std::string b = "MZ" + std::string(62, '\0');
    // Little-endian: low byte first, and le32 writes its low half first. The high word of each
    // version DWORD holds the first part, so 1 << 16 | 2 gives "1.2".
    auto le16 = [&b](uint32_t v) { b += char(v & 0xff), b += char(v >> 8 & 0xff); };
    auto le32 = [&](uint32_t v) { le16(v & 0xffff), le16(v >> 16); };
    le16(0x2b0), le16(valueLength), le16(0);
    for (char c : std::string("VS_VERSION_INFO")) b += c, b += '\0';
    le16(0), le16(0);  // terminator, padding
    le32(signature), le32(0x10000);
    le32(1 << 16 | 2), le32(3 << 16 | 4);  // file version
    le32(9 << 16 | 9), le32(9 << 16 | 9);  // product version
    b.append(28, '\0');
    return b;
  };
  EXPECT_EQ(FileVersionTextFromBytes(pe(52, 0xFEEF04BD)), "1.2.3.4");
  // A wrong signature, or a block whose value length is 0, yields no version.
  EXPECT_EQ(FileVersionTextFromBytes(pe(52, 0x12345678)), "");
  EXPECT_EQ(FileVersionTextFromBytes(pe(0, 0xFEEF04BD)), "");
  EXPECT_EQ(FileVersionTextFromBytes("MZ no version block"), "");

  // The length argument keeps the trailing NUL in the marker, which a conversion from the plain
  // literal would drop. A record is the marker, then a NUL-terminated four-part dotted version
  // with each part at most 65535. Three parts, a missing NUL or a part of 65536 are rejected. A
  // marker followed by junk is passed over for the next one.
  std::string marker("VX-FILE-VERSION\0", 16);
  struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"\x7f" "ELF..." + marker + std::string("1.2.3.4\0", 8) + "tail", "1.2.3.4"},
      {marker + std::string("65535.65535.65535.65535\0", 24), "65535.65535.65535.65535"},
      {marker + std::string("65536.0.0.0\0", 12), ""},
      {marker + std::string("1.2.3\0", 6), ""},
      {marker + std::string("1.2.3.4", 7), ""},
      {marker + "junk" + marker + std::string("2.0.0.1\0", 8), "2.0.0.1"},
      {"no record at all", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileVersionTextFromBytes(c.bytes), c.text);
}

TEST(FileVersion, AProgramCarriesItsVersion) {
  // VX_VERSION_TEXT comes from the build, so the test binary must carry the same record the build
  // gave it. A file that cannot be opened gives "".
  EXPECT_EQ(FileVersionText(platform::ProgramPath()), VX_VERSION_TEXT);
  EXPECT_EQ(FileVersionText("/nonexistent/file"), "");
}

// A file is read a part at a time: a record or version block found wherever it lies,
// across the seam between two parts too, and the first valid one wins.
TEST(FileVersion, RecordsAndBlocksAnywhereInALargeFile) {
  const std::string dir = testutil::MakeTempDir("version");
  const std::string record = std::string("VX-FILE-VERSION\0", 16) + std::string("3.1.4.1\0", 8);
  // Written like the lambda's block, but only four fixed-info DWORDs are set, 16 bytes. The 36
  // zero bytes that follow complete the 52-byte value again, with the product version left at
  // zero.
  std::string block;  // VS_VERSIONINFO with file version 2.7.1.8
  auto le16 = [&block](uint32_t v) { block += char(v & 0xff), block += char(v >> 8 & 0xff); };
  auto le32 = [&](uint32_t v) { le16(v & 0xffff), le16(v >> 16); };
  le16(0x2b0), le16(52), le16(0);
  for (char c : std::string("VS_VERSION_INFO")) block += c, block += '\0';
  le16(0), le16(0);
  le32(0xFEEF04BD), le32(0x10000), le32(2 << 16 | 7), le32(1 << 16 | 8);
  block.append(36, '\0');
  // The positions assume 1 MiB parts. At part - 10, the 24-byte record has 10 bytes before the
  // first seam and 14 after it.
  const size_t part = 1 << 20;
  struct {
    const char* name;
    bool pe;
    std::vector<size_t> at;  // where copies of the record or block start
    const char* version;
  } cases[] = {
      {"record in the first part", false, {100}, "3.1.4.1"},
      {"record across the first seam", false, {part - 10}, "3.1.4.1"},
      {"record far into the file", false, {3 * part + 5}, "3.1.4.1"},
      {"block across the second seam", true, {2 * part - 20}, "2.7.1.8"},
      {"block right after a seam", true, {part}, "2.7.1.8"},
      {"nothing", false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 4 MiB of 'x' puts 3 * part + 5 in the last part. The PE cases start with "MZ" so the bytes
    // are read as an image.
    std::string bytes(4 * part, 'x');
    if (c.pe) bytes.replace(0, 2, "MZ");
    for (size_t at : c.at) bytes.replace(at, (c.pe ? block : record).size(), c.pe ? block : record);
    testutil::WriteAll(dir + "/program", bytes);
    EXPECT_EQ(FileVersionText(dir + "/program"), c.version);
    // The in-memory reader must agree with the file reader on the same bytes.
    EXPECT_EQ(FileVersionTextFromBytes(bytes), c.version);
  }
}

TEST(MachineStrings, RoundTripThroughTheRegistryStore) {
  std::string dir = testutil::MakeTempDir("machine");
  testutil::ScopedRegistry registry(dir);
  // A value never written reads as "". The write reports success, and the same string reads back.
  EXPECT_EQ(ReadMachineString("SOFTWARE\\Quorvelane\\Downloader2.5.0", "GA_PC"), "");
  EXPECT_TRUE(WriteMachineString("SOFTWARE\\Quorvelane\\Downloader2.5.0", "GA_PC", "1"));
  EXPECT_EQ(ReadMachineString("SOFTWARE\\Quorvelane\\Downloader2.5.0", "GA_PC"), "1");
}

TEST(Screen, HeadlessIsZeroAndAProbeGivesTheScale) {
  int w = -1, h = -1;
  // With no probe, as on a headless run, the scale is 0 and both sizes are overwritten with 0,
  // replacing the -1 seeds.
  EXPECT_EQ(ScreenSize(w, h), 0.0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  SetScreenProbe([](int& pw, int& ph, int& mw) {
    pw = 2880, ph = 1800, mw = 1440;
    return true;
  });
  // The scale is the pixel width over the monitor width: 2880 / 1440 = 2.0.
  EXPECT_DOUBLE_EQ(ScreenSize(w, h), 2.0);
  EXPECT_EQ(w, 2880);
  EXPECT_EQ(h, 1800);
  SetScreenProbe([](int& pw, int& ph, int& mw) {
    pw = 800, ph = 600, mw = 0;
    return true;
  });
  EXPECT_EQ(ScreenSize(w, h), 0.0) << "no division by a zero monitor width";
  // Clears the probe so later tests see the headless result again.
  SetScreenProbe(nullptr);
}

}  // namespace
