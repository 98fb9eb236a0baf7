// The interface language: the locale read as a Windows language identifier, its name,
// the program's language index and the reports' language code.
#include "system/SystemInfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Text.h"

namespace FuntionImpl {

namespace {

// Pairs a numeric language identifier with its "language_country" text. UiLanguageNameFor scans
// kLanguageNames from the top and returns the text of the first row whose id matches.
struct LanguageName {
  uint16_t id;
  const char* text;
};

// GetUserDefaultUILanguage's identifiers and their "language_country" names.
const LanguageName kLanguageNames[] = {
    {0, "Neutral_Neutral"},
    {1024, "Default_Default"},
    {1025, "Arabic_Saudi Arabia"},
    {1026, "Bulgarian_Bulgaria"},
    {1027, "Catalan_Spain"},
    {1028, "Chinese_Taiwan"},
    {1029, "Czech_Czech Republic"},
    {1030, "Danish_Denmark"},
    {1031, "German_Germany"},
    {1032, "Greek_Greece"},
    {1033, "English_United States"},
    {1034, "Spanish_Spain (Traditional sort)"},
    {1035, "Finnish_Finland"},
    {1036, "French_France"},
    {1037, "Hebrew_Israel"},
    {1038, "Hungarian_Hungary"},
    {1039, "Icelandic_Iceland"},
    {1040, "Italian_Italy"},
    {1041, "Japanese_Japan"},
    {1042, "Korean_Korea"},
    {1043, "Dutch_Netherlands"},
    {1044, "Norwegian_Norway (Bokm?l)"},
    {1045, "Polish_Poland"},
    {1046, "Portuguese_Brazil"},
    {1048, "Romanian_Romania"},
    {1049, "Russian_Russia"},
    {1050, "Croatian_Croatia"},
    {1051, "Slovak_Slovakia"},
    {1052, "Albanian_Albania"},
    {1053, "Swedish_Sweden"},
    {1054, "Thai_Thailand"},
    {1055, "Turkish_Turkey"},
    {1056, "Urdu_Pakistan"},
    {1057, "Indonesian_Indonesia (Bahasa)"},
    {1058, "Ukrainian_Ukraine"},
    {1059, "Belarusian_Belarus"},
    {1060, "Slovenian_Slovenia"},
    {1061, "Estonian_Estonia"},
    {1062, "Latvian_Latvia"},
    {1063, "Lithuanian_Lithuania"},
    {1065, "Farsi_Iran"},
    {1066, "Vietnamese_Viet Nam"},
    {1067, "Armenian_Armenia"},
    {1068, "Azeri_Azerbaijan (Latin)"},
    {1069, "Basque_Spain"},
    {1071, "Macedonian (FYROM)_Macedonian (FYROM)"},
    {1078, "Afrikaans_South Africa"},
    {1079, "Georgian_Georgia"},
    {1080, "Faeroese_Faeroe Islands"},
    {1081, "Hindi_India"},
    {1086, "Malay_Malaysia"},
    {1087, "Kazakh_Kazakstan"},
    {1088, "Kyrgyz_Kyrgyzstan"},
    {1089, "Swahili_Kenya"},
    {1091, "Uzbek_Uzbekistan (Latin)"},
    {1092, "Tatar_Tatarstan"},
    {1093, "Bengali_India"},
    {1094, "Punjabi_India (Gurmukhi script)"},
    {1095, "Gujarati_India"},
    {1096, "Oriya_India"},
    {1097, "Tamil_India"},
    {1098, "Telugu_India (Telugu script)"},
    {1099, "Kannada_India (Kannada script)"},
    {1100, "Malayalam_India"},
    {1101, "Assamese_India"},
    {1102, "Marathi_India"},
    {1103, "Sanskrit_India"},
    {1104, "Mongolian (Cyrillic)_Mongolia"},
    {1110, "Galician_Spain"},
    {1111, "Konkani_India"},
    {1114, "Syriac_Syria"},
    {1125, "Divehi_Maldives"},
    {2049, "Arabic_Iraq"},
    {2052, "Chinese_PRC"},
    {2055, "German_Switzerland"},
    {2057, "English_United Kingdom"},
    {2058, "Spanish_Mexico"},
    {2060, "French_Belgium"},
    {2064, "Italian_Switzerland"},
    {2067, "Dutch_Belgium"},
    {2068, "Norwegian_Norway (Nynorsk)"},
    {2070, "Portuguese_Portugal"},
    {2074, "Serbian_Serbia (Latin)"},
    {2077, "Swedish_Finland"},
    {2080, "Urdu_India"},
    {2087, "Classic Lithuanian_Lithuania"},
    {2092, "Azeri_Azerbaijan (Cyrillic)"},
    {2110, "Malay_Brunei Darussalam"},
    {2115, "Uzbek_Uzbekistan (Cyrillic)"},
    {3073, "Arabic_Egypt"},
    {3076, "Chinese_Hong Kong SAR"},
    {3079, "German_Austria"},
    {3081, "English_Australia"},
    {3082, "Spanish_Spain (International sort)"},
    {3084, "French_Canada"},
    {3098, "Serbian_Serbia (Cyrillic)"},
    {4097, "Arabic_Libya"},
    {4100, "Chinese_Singapore"},
    {4103, "German_Luxembourg"},
    {4105, "English_Canada"},
    {4106, "Spanish_Guatemala"},
    {4108, "French_Switzerland"},
    {5121, "Arabic_Algeria"},
    {5124, "Chinese_Macao SAR"},
    {5127, "German_Liechtenstein"},
    {5129, "English_New Zealand"},
    {5130, "Spanish_Costa Rica"},
    {5132, "French_Luxembourg"},
    {6145, "Arabic_Morocco"},
    {6153, "English_Ireland"},
    {6154, "Spanish_Panama"},
    {6156, "French_Monaco"},
    {7169, "Arabic_Tunisia"},
    {7177, "English_South Africa"},
    {7178, "Spanish_Dominican Republic"},
    {8193, "Arabic_Oman"},
    {8201, "English_Jamaica"},
    {8202, "Spanish_Venezuela"},
    {9217, "Arabic_Yemen"},
    {9225, "English_Caribbean"},
    {9226, "Spanish_Colombia"},
    {10241, "Arabic_Syria"},
    {10249, "English_Belize"},
    {10250, "Spanish_Peru"},
    {11265, "Arabic_Jordan"},
    {11273, "English_Trinidad"},
    {11274, "Spanish_Argentina"},
    {12289, "Arabic_Lebanon"},
    {12297, "English_Zimbabwe"},
    {12298, "Spanish_Ecuador"},
    {13313, "Arabic_Kuwait"},
    {13321, "English_Philippines"},
    {13322, "Spanish_Chile"},
    {14337, "Arabic_U.A.E."},
    {14346, "Spanish_Uruguay"},
    {15361, "Arabic_Bahrain"},
    {15370, "Spanish_Paraguay"},
    {16385, "Arabic_Qatar"},
    {16394, "Spanish_Bolivia"},
    {17418, "Spanish_El Salvador"},
    {18442, "Spanish_Honduras"},
    {19466, "Spanish_Nicaragua"},
    {20490, "Spanish_Puerto Rico"},
};

// The locale field is compared whole against the normalized "language_TERRITORY" or
// "language_TERRITORY@modifier" string built in LanguageIdFromLocale. The part before '_' is also
// used on its own when no full match exists, and then row order decides: the first row of a
// language wins, so "en_US" comes before the other English rows.
struct LocaleId {
  const char* locale;  // "ll_CC" or "ll_CC@modifier"
  uint16_t id;
};

// POSIX locales and the Windows identifiers they stand for. The first row of each
// language is the one a locale with an unknown country gets.
const LocaleId kLocaleIds[] = {
    {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105}, {"en_NZ", 5129},
    {"en_IE", 6153}, {"en_ZA", 7177}, {"en_JM", 8201}, {"en_BZ", 10249}, {"en_TT", 11273},
    {"en_ZW", 12297}, {"en_PH", 13321}, {"en_IN", 16393}, {"en_SG", 18441},
    {"ja_JP", 1041},
    {"zh_CN", 2052}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_SG", 4100}, {"zh_MO", 5124},
    {"es_ES", 3082}, {"es_MX", 2058}, {"es_GT", 4106}, {"es_CR", 5130}, {"es_PA", 6154},
    {"es_DO", 7178}, {"es_VE", 8202}, {"es_CO", 9226}, {"es_PE", 10250}, {"es_AR", 11274},
    {"es_EC", 12298}, {"es_CL", 13322}, {"es_UY", 14346}, {"es_PY", 15370}, {"es_BO", 16394},
    {"es_SV", 17418}, {"es_HN", 18442}, {"es_NI", 19466}, {"es_PR", 20490}, {"es_US", 21514},
    {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079}, {"de_LU", 4103}, {"de_LI", 5127},
    {"fr_FR", 1036}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108}, {"fr_LU", 5132},
    {"fr_MC", 6156},
    {"ru_RU", 1049},
    {"pt_BR", 1046}, {"pt_PT", 2070},
    {"ar_SA", 1025}, {"ar_IQ", 2049}, {"ar_EG", 3073}, {"ar_LY", 4097}, {"ar_DZ", 5121},
    {"ar_MA", 6145}, {"ar_TN", 7169}, {"ar_OM", 8193}, {"ar_YE", 9217}, {"ar_SY", 10241},
    {"ar_JO", 11265}, {"ar_LB", 12289}, {"ar_KW", 13313}, {"ar_AE", 14337}, {"ar_BH", 15361},
    {"ar_QA", 16385},
    {"it_IT", 1040}, {"it_CH", 2064},
    {"ko_KR", 1042},
    {"nl_NL", 1043}, {"nl_BE", 2067},
    {"id_ID", 1057},
    {"tr_TR", 1055},
    {"hi_IN", 1081},
    {"th_TH", 1054},
    {"ms_MY", 1086}, {"ms_BN", 2110},
    {"sv_SE", 1053}, {"sv_FI", 2077},
    {"cs_CZ", 1029},
    {"bg_BG", 1026}, {"ca_ES", 1027}, {"da_DK", 1030}, {"el_GR", 1032}, {"fi_FI", 1035},
    {"he_IL", 1037}, {"iw_IL", 1037}, {"hu_HU", 1038}, {"is_IS", 1039}, {"nb_NO", 1044},
    {"no_NO", 1044}, {"nn_NO", 2068}, {"pl_PL", 1045}, {"ro_RO", 1048}, {"hr_HR", 1050},
    {"hr_BA", 4122}, {"sk_SK", 1051}, {"sq_AL", 1052}, {"ur_PK", 1056}, {"ur_IN", 2080},
    {"uk_UA", 1058}, {"be_BY", 1059}, {"sl_SI", 1060}, {"et_EE", 1061}, {"lv_LV", 1062},
    {"lt_LT", 1063}, {"fa_IR", 1065}, {"vi_VN", 1066}, {"hy_AM", 1067}, {"az_AZ", 1068},
    {"az_AZ@cyrillic", 2092}, {"eu_ES", 1069}, {"mk_MK", 1071}, {"af_ZA", 1078},
    {"ka_GE", 1079}, {"fo_FO", 1080}, {"kk_KZ", 1087}, {"ky_KG", 1088}, {"sw_KE", 1089},
    {"uz_UZ", 1091}, {"uz_UZ@cyrillic", 2115}, {"tt_RU", 1092}, {"bn_IN", 1093},
    {"pa_IN", 1094}, {"gu_IN", 1095}, {"or_IN", 1096}, {"ta_IN", 1097}, {"te_IN", 1098},
    {"kn_IN", 1099}, {"ml_IN", 1100}, {"as_IN", 1101}, {"mr_IN", 1102}, {"sa_IN", 1103},
    {"mn_MN", 1104}, {"gl_ES", 1110}, {"kok_IN", 1111}, {"syr_SY", 1114}, {"dv_MV", 1125},
    // Serbian: glibc's sr_RS is written in Cyrillic, sr_RS@latin in Latin letters.
    {"sr_RS", 3098}, {"sr_RS@latin", 2074}, {"sr_ME", 3098}, {"sr_ME@latin", 2074},
    {"bs_BA", 5146},
};

// Ties one of the program's language indices to the identifiers that select it. An identifier
// listed in no row selects index 0.
struct LanguageIndexIds {
  int index;
  std::vector<uint16_t> ids;
};

// The indices here run 1 to 19 and line up with the positions in ReportLanguageCode's code table:
// index 3 (Spanish identifiers) gives "es", and index 10 (1028, 3076) gives "zh-tw". Only the
// identifiers listed in a row select its index. For example, Arabic 2049 is in no row and gets 0.
const LanguageIndexIds kLanguageIndexIds[] = {
    {1, {1041}},
    {2, {2052}},
    {3, {1034, 2058, 3082, 4106, 5130, 6154, 7178, 8202, 9226, 10250, 11274, 12298, 13322, 14346,
         15370, 16394, 17418, 18442, 19466, 20490}},
    {4, {1031, 2055, 3079, 4103, 5127}},
    {5, {1036, 2060, 3084, 4108, 5132}},
    {6, {1049}},
    {7, {1046, 2070}},
    {8, {1025}},
    {9, {1040, 2064}},
    {10, {1028, 3076}},
    {11, {1042, 2066}},
    {12, {1043, 2067}},
    {13, {1057}},
    {14, {1055}},
    {15, {1081}},
    {16, {1054}},
    {17, {1086, 2110}},
    {18, {1053, 2077}},
    {19, {1029}},
};

}  // namespace

// ---- Interface language ----------------------------------------------------------

uint16_t LanguageIdFromLocale(const std::string& locale) {
  // Empty, "C", "POSIX" and any "C." form such as "C.UTF-8" all map to 1033, the same identifier
  // an "en_US" locale gets.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.compare(0, 2, "C.") == 0)
    return 1033;
  // language[_territory][.codeset][@modifier]
  std::string modifier;
  // A working copy of the locale is cut down in place: first the modifier, then the codeset.
  std::string rest = locale;
  // The modifier is split off before the codeset. For example, "sr_RS.UTF-8@Latin" gives the
  // modifier "latin" and leaves "sr_RS.UTF-8".
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    modifier = platform::AsciiLower(rest.substr(at + 1));
    rest.erase(at);
  }
  // The codeset is dropped, so "sr_RS.UTF-8" becomes "sr_RS". Table rows never carry a codeset.
  size_t dot = rest.find('.');
  if (dot != std::string::npos) rest.erase(dot);
  // Without '_' the whole rest is the language and the territory stays empty. For example, "de"
  // gives the language "de" and the territory "".
  std::string language = rest, territory;
  size_t us = rest.find('_');
  if (us != std::string::npos) {
    language = rest.substr(0, us);
    territory = rest.substr(us + 1);
  }
  // Case is normalized to the table's form: the language in lower case, the territory in upper
  // case. "EN_us" becomes "en_US".
  language = platform::AsciiLower(language);
  for (char& c : territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // With no territory, full and plain end in a bare "_" (for example "de_"). No row matches that,
  // so only the language-only pass below can match.
  std::string full = language + "_" + territory + (modifier.empty() ? "" : "@" + modifier);
  std::string plain = language + "_" + territory;
  // The exact form including the modifier is tried first, so "sr_RS@latin" finds 2074 before the
  // plain "sr_RS" row (3098) is reached.
  for (const LocaleId& l : kLocaleIds)
    if (full == l.locale) return l.id;
  // The second pass ignores the modifier. "de_DE@euro" has no row of its own and matches "de_DE",
  // giving 1031.
  for (const LocaleId& l : kLocaleIds)
    if (plain == l.locale) return l.id;
  // The last pass matches on language alone and takes the first row of that language. "en_XX"
  // gives 1033, "de" gives 1031, and "pt_AO" gives 1046. Three-letter languages such as "kok" work
  // because the row's own '_' position is used.
  for (const LocaleId& l : kLocaleIds) {
    const char* us2 = std::strchr(l.locale, '_');
    if (us2 && language == std::string(l.locale, static_cast<size_t>(us2 - l.locale))) return l.id;
  }
  // An unknown language gives 0. UiLanguageNameFor names 0 "Neutral_Neutral", and
  // DefaultLanguageIndexFor maps it to index 0.
  return 0;
}

uint16_t UserDefaultUILanguage() {
  // The variables are checked in this order, and the first one that is non-empty decides. A set
  // but unknown value such as LC_ALL="xx" gives 0, and LANG is not consulted after it.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string v = platform::EnvText(name);
    if (!v.empty()) return LanguageIdFromLocale(v);
  }
  // With none of the three set, the empty locale maps to 1033.
  return LanguageIdFromLocale("");
}

// Returns the name from kLanguageNames, or a hex form for identifiers it lacks.
std::string UiLanguageNameFor(uint16_t langId) {
  for (const LanguageName& l : kLanguageNames)
    if (l.id == langId) return l.text;
  // The hex form repeats the identifier on both sides of '_'. For example, 21514 (the es_US row's
  // id, absent from kLanguageNames) gives "0x540a_0x540a".
  char buf[32];
  std::snprintf(buf, sizeof(buf), "0x%.4x_0x%.4x", langId, langId);
  return buf;
}

// The name of the identifier derived from the environment's locale variables.
std::string UiLanguageName() { return UiLanguageNameFor(UserDefaultUILanguage()); }

// Rows are searched in table order, and each row's whole id list is checked. The index of the
// first row holding langId is returned.
int DefaultLanguageIndexFor(uint16_t langId) {
  for (const LanguageIndexIds& row : kLanguageIndexIds)
    for (uint16_t id : row.ids)
      if (id == langId) return row.index;
  // Any identifier in no row, such as 1033 for English, gives 0. ReportLanguageCode turns 0 into
  // "en".
  return 0;
}

int DefaultLanguageIndex() { return DefaultLanguageIndexFor(UserDefaultUILanguage()); }

// Maps a language index to the code used in reports.
std::string ReportLanguageCode(int languageIndex) {
  static const char* const kCodes[] = {"en", "ja", "zh-cn", "es", "de", "fr", "ru",
                                       "pt", "ar", "it", "zh-tw", "ko", "nl", "id",
                                       "tr", "hi", "th", "my", "se", "cz"};
  // The table has 20 entries, positions 0 to 19. Indices below 1 or above 19 return "en" without
  // indexing, and index 0 gives "en" this way as well.
  if (languageIndex < 1 || languageIndex > 19) return "en";
  return kCodes[languageIndex];
}

}  // namespace FuntionImpl
