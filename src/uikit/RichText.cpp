/*
 * Turns brace-tagged markup into a list of styled text runs plus a table of link targets.
 * ParseRichText collects characters into a pending buffer. At each brace that has a later '}',
 * ApplyTag tries the body against a State made of per-kind stacks and counters. When the body is a
 * tag, the pending text is flushed through Append with the state as it stood before the tag.
 * Append extends the previous run when every style field matches, so runs split only where the
 * style changes. A body that is not a tag stays literal text.
 */
#include "uikit/RichText.h"
#include "platform/Text.h"

#include <cctype>
#include <cstdlib>

namespace uikit {

namespace {

// Font, colour and link are stacks, so a closing tag brings back the enclosing value. Underline,
// bold and italic are depth counters, so in "{b}{b}x{/b}y" both x and y are bold.
struct State {
  std::vector<int> fonts;
  std::vector<uint32_t> colors;
  int underline = 0, bold = 0, italic = 0;
  std::vector<int> links;
};

// Empty text adds no run, so two adjacent tags with nothing between them leave no empty runs
// behind.
void Append(RichText& out, const State& s, const std::string& text) {
  if (text.empty()) return;
  TextRun run;
  run.font = s.fonts.empty() ? -1 : s.fonts.back();
  run.hasColor = !s.colors.empty();
  run.color = run.hasColor ? s.colors.back() : 0;
  run.underline = s.underline > 0;
  run.bold = s.bold > 0;
  run.italic = s.italic > 0;
  run.link = s.links.empty() ? -1 : s.links.back();
  TextRun* last = out.runs.empty() ? nullptr : &out.runs.back();
  // Merging example: for "a{b}{/b}c", "a" becomes a run at {b}, {/b} flushes nothing, and the
  // final "c" has the same plain style, so the result is one run "ac".
  if (last && last->font == run.font && last->hasColor == run.hasColor && last->color == run.color &&
      last->underline == run.underline && last->bold == run.bold && last->italic == run.italic &&
      last->link == run.link) {
    last->text += text;
    return;
  }
  run.text = text;
  out.runs.push_back(std::move(run));
}

using platform::Trim;

// Applies one tag body (the text between the braces); false when it is not a tag.
bool ApplyTag(const std::string& body, State& s, RichText& out, std::string& pending) {
  if (body.empty()) return false;
  bool closing = body[0] == '/';
  std::string rest = closing ? body.substr(1) : body;
  if (rest.empty()) return false;
  char kind = rest[0];
  std::string arg = Trim(rest.substr(1));
  // The kind letter must stand alone or be followed by whitespace, so "{bold}" fails here and is
  // kept as text.
  if (rest.size() > 1 && !std::isspace(static_cast<unsigned char>(rest[1]))) return false;
  auto pop = [](auto& stack) {
    if (!stack.empty()) stack.pop_back();
  };
  auto dec = [](int& n) {
    if (n > 0) --n;
  };
  switch (kind) {
    case 'f':
      if (closing) return pop(s.fonts), true;
      if (arg.empty() || !std::isdigit(static_cast<unsigned char>(arg[0]))) return false;
      s.fonts.push_back(std::atoi(arg.c_str()));
      return true;
    case 'c': {
      if (closing) return pop(s.colors), true;
      uint32_t c;
      if (!ParseColor(arg, c)) return false;
      s.colors.push_back(c);
      return true;
    }
    case 'a':
      if (closing) return pop(s.links), true;
      // The link index is the position of its target in linkTargets, so each {a} opens a new link
      // even when its target repeats.
      s.links.push_back(static_cast<int>(out.linkTargets.size()));
      out.linkTargets.push_back(arg);
      return true;
    case 'u':
      if (!arg.empty()) return false;
      closing ? dec(s.underline) : void(++s.underline);
      return true;
    case 'b':
      if (!arg.empty()) return false;
      closing ? dec(s.bold) : void(++s.bold);
      return true;
    case 'i':
      if (!arg.empty()) return false;
      closing ? dec(s.italic) : void(++s.italic);
      return true;
    case 'n':
      if (closing || !arg.empty()) return false;
      // The newline goes into the caller's extra text, which is appended after the pending text
      // with the state before the tag.
      pending += '\n';
      return true;
    default:
      return false;
  }
}

}  // namespace

// Six digits get an opaque alpha: "#336699" gives 0xFF336699. Eight digits are taken as given,
// alpha first.
bool ParseColor(const std::string& text, uint32_t& argb) {
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '#') t = t.substr(1);
  if (t.size() != 6 && t.size() != 8) return false;
  for (char ch : t)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  // Every character was checked as a hex digit and there are at most eight of them, so strtoul
  // reads the whole string and the value fits in 32 bits.
  uint32_t v = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16));
  argb = t.size() == 6 ? (0xFF000000u | v) : v;
  return true;
}

std::string RichText::PlainText() const {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return s;
}

RichText ParseRichText(const std::string& markup) {
  RichText out;
  State s;
  std::string pending;
  size_t i = 0;
  while (i < markup.size()) {
    if (markup[i] == '{') {
      // A '{' with no later '}', or whose body fails as a tag, falls through and is kept as one
      // character. Scanning then goes on from the next character.
      size_t close = markup.find('}', i + 1);
      if (close != std::string::npos) {
        std::string body = markup.substr(i + 1, close - i - 1);
        // The copy is needed because ApplyTag changes s, while the text already collected must
        // keep the style it was written in.
        State before = s;
        std::string text = pending;
        std::string extra;
        if (ApplyTag(body, s, out, extra)) {
          // Text before the tag belongs to the state before it.
          Append(out, before, text + extra);
          pending.clear();
          i = close + 1;
          continue;
        }
      }
    }
    pending += markup[i++];
  }
  Append(out, s, pending);
  return out;
}

}  // namespace uikit
