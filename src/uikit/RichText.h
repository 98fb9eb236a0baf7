// The kit's text markup inside a control's text: {f n} picks font n of the page's font
// table, {c #rrggbb} a colour, {a} (or {a target}) makes a link, {u} underlines, {b} and
// {i} embolden and slant, {n} breaks the line; each has its closing form ({/f}, {/c},
// ...). Tags nest per kind; a closing tag with nothing of its kind open is ignored, and
// a brace that does not form a known tag is kept as text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace uikit {

struct TextRun {
  std::string text;
  int font = -1;           // index into the page's font table; -1: the control's font
  bool hasColor = false;   // false: the control's text colour
  uint32_t color = 0;      // 0xAARRGGBB
  bool underline = false;
  bool bold = false;
  bool italic = false;
  int link = -1;           // index of the link the run belongs to, -1 when none
};

struct RichText {
  std::vector<TextRun> runs;
  std::vector<std::string> linkTargets;  // by link index; empty when the tag named none
  std::string PlainText() const;
};

RichText ParseRichText(const std::string& markup);

// "#rrggbb" or "#aarrggbb" (also without '#'); false when it is neither.
bool ParseColor(const std::string& text, uint32_t& argb);

}  // namespace uikit
