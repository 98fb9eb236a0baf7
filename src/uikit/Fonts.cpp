#include "uikit/Fonts.h"

#include <strings.h>

namespace uikit {

namespace {

struct FaceMap {
  const char* windowsFace;
  const char* families;
};

// Liberation is metric-compatible with Arial, Times New Roman and Courier New; DejaVu Sans
// is of Tahoma's and Verdana's wide humanist class; WenQuanYi Micro Hei plays the part of
// Microsoft YaHei.
const FaceMap kFaces[] = {
    {"Tahoma", "DejaVu Sans"},
    {"Verdana", "DejaVu Sans"},
    {"Segoe UI", "DejaVu Sans"},
    {"Arial", "Liberation Sans"},
    {"Times New Roman", "Liberation Serif"},
    {"Courier New", "Liberation Mono"},
    {"Microsoft YaHei", "WenQuanYi Micro Hei"},
    {"微软雅黑", "WenQuanYi Micro Hei"},
    {"SimSun", "WenQuanYi Micro Hei"},
    {"宋体", "WenQuanYi Micro Hei"},
};

// After the chosen family: Latin and Cyrillic, then Arabic, Devanagari and Thai, then
// Chinese, Japanese and Korean.
const char kFallbacks[] =
    "DejaVu Sans,Noto Sans,Noto Sans Arabic,Noto Naskh Arabic,Noto Sans Devanagari,"
    "Noto Sans Thai,WenQuanYi Micro Hei,Noto Sans CJK SC";

}  // namespace

std::string MapFaceName(const std::string& face) {
  std::string first = face;
  for (const FaceMap& m : kFaces)
    if (strcasecmp(face.c_str(), m.windowsFace) == 0) first = m.families;
  // A comma would make the name a family list of the markup's choosing: keep one name.
  first = first.substr(0, first.find(','));
  return first.empty() ? std::string(kFallbacks) : first + "," + kFallbacks;
}

OwnedFontDescription NewFontDescription(const FontInfo& font) {
  OwnedFontDescription owned(pango_font_description_new());
  PangoFontDescription* d = owned.get();
  std::string families = MapFaceName(font.face);
  pango_font_description_set_family(d, families.c_str());
  int px = font.size > 0 && font.size < 500 ? font.size : 12;
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return owned;
}

}  // namespace uikit
