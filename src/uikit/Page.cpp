/*
 * Builds a Page from kit markup. LoadText clears the previous state and parses the text. A Window
 * root is handled by ReadWindow, which stores its attributes, Font and Default elements and its
 * first control; any other root is built as a bare control tree. Build sets a class's Default
 * attribute list before the element's own attributes and recurses through BuildChildren, which
 * sends Include elements to Include. Include reads another package entry under a per-load count
 * and a depth limit, and attaches the first control it yields.
 */
#include "uikit/Page.h"

#include <cctype>
#include <climits>

#include "platform/IniFile.h"
#include "platform/Text.h"
#include "uikit/Images.h"
#include "uikit/Markup.h"
#include "package/SkinPackage.h"

namespace uikit {

namespace {

// A Default element's value: an attribute list written like the attributes of an
// element, name="value" pairs separated by blanks.
std::vector<std::pair<std::string, std::string>> ParseAttributeList(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0, n = list.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    size_t nameStart = i;
    while (i < n && list[i] != '=' && !std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    std::string name = list.substr(nameStart, i - nameStart);
    while (i < n && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    // A name with no '=' after it ends parsing and drops the rest of the list; `a="1" b c="2"`
    // yields only a=1.
    if (i >= n || list[i] != '=') break;
    ++i;
    while (i < n && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    // Values must be quoted with ' or "; an unquoted value ends parsing.
    if (i >= n || (list[i] != '"' && list[i] != '\'')) break;
    char quote = list[i++];
    size_t valueStart = i;
    while (i < n && list[i] != quote) ++i;
    // An unclosed quote drops that last pair.
    if (i >= n) break;
    // A pair with an empty name (`="x"`) is skipped, but parsing goes on after its value.
    if (!name.empty()) out.emplace_back(name, list.substr(valueStart, i - valueStart));
    ++i;
  }
  return out;
}

}  // namespace

// Always returns exactly `count` entries, and extra items are ignored. Each item is the leading
// integer of the text between commas, and items the text lacks stay 0: "650,560" with count 2
// gives {650,560}; "10" with count 4 gives {10,0,0,0}.
std::vector<int> ParseIntList(const std::string& value, size_t count) {
  std::vector<int> out(count, 0);
  size_t pos = 0;
  for (size_t k = 0; k < count && pos <= value.size(); ++k) {
    size_t comma = value.find(',', pos);
    out[k] = platform::LeadingInt32(value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

// The registry is made once here and Clear never resets it, so images registered at run time
// survive reloads.
Page::Page() : runtimeImages_(std::make_shared<ImageRegistry>()) {}

Page::~Page() = default;

// package_ is not reset here; LoadText sets it on every load.
void Page::Clear() {
  width_ = height_ = 0;
  includeCount_ = 0;
  windowAttributes_.clear();
  fonts_.clear();
  defaults_.clear();
  root_.reset();
}

bool Page::Load(const package::SkinPackage& package, const std::string& entry) {
  std::string text;
  // A missing entry still clears the previous page, so a failed load leaves no old content.
  if (!package.Read(entry, text)) {
    Clear();
    return false;
  }
  return LoadText(text, &package);
}

bool Page::Load(const std::string& entry) { return Load(package::SkinPackage::Process(), entry); }

bool Page::LoadText(const std::string& markup, const package::SkinPackage* package) {
  // Clearing comes before parsing, so markup that fails to parse also leaves the page empty.
  Clear();
  // Stored before building because Include reads it during the build; with null, every Include is
  // skipped.
  package_ = package;
  MarkupNode doc;
  if (!ParseMarkup(markup, doc)) return false;
  if (doc.name == "Window")
    ReadWindow(doc);
  else
    root_ = Build(doc, 0);
  return true;
}

void Page::ReadWindow(const MarkupNode& window) {
  for (const auto& a : window.attributes) {
    bool found = false;
    for (auto& w : windowAttributes_)
      if (w.first == a.first) w.second = a.second, found = true;
    if (!found) windowAttributes_.push_back(a);
    // "size" is parsed each time it appears, so the last one sets the width and height.
    if (a.first == "size") {
      std::vector<int> wh = ParseIntList(a.second, 2);
      width_ = wh[0];
      height_ = wh[1];
    }
  }
  // The first control is the page's root; the kit drops any further top-level control.
  for (const MarkupNode& child : window.children) {
    if (ReadWindowElement(child)) continue;
    if (child.name == "Include") {
      // The parent is the current root: with no root yet, the included control becomes the root;
      // otherwise it is added under the root.
      Include(child, root_.get(), 0);
    } else if (!root_) {
      root_ = Build(child, 0);
    }
  }
}

// True for resource elements rather than controls, which tells callers to skip building them.
bool Page::ReadWindowElement(const MarkupNode& node) {
  if (node.name == "Font") {
    const std::string* id = node.Attribute("id");
    // A Font without id takes the current count as its index: after id 0, two id-less fonts get 1
    // and 2. A font at an index already used replaces the earlier one.
    int index = id ? platform::LeadingInt32(*id) : static_cast<int>(fonts_.size());
    FontInfo f;
    if (const std::string* v = node.Attribute("name")) f.face = *v;
    if (const std::string* v = node.Attribute("size")) f.size = platform::LeadingInt32(*v);
    if (const std::string* v = node.Attribute("bold")) f.bold = AttributeIsTrue(*v);
    if (const std::string* v = node.Attribute("italic")) f.italic = AttributeIsTrue(*v);
    if (const std::string* v = node.Attribute("underline")) f.underline = AttributeIsTrue(*v);
    if (const std::string* v = node.Attribute("default")) f.isDefault = AttributeIsTrue(*v);
    fonts_[index] = f;
    return true;
  }
  if (node.name == "Default") {
    const std::string* name = node.Attribute("name");
    const std::string* value = node.Attribute("value");
    // Both name and value are required; a repeated name replaces the earlier list.
    if (name && value) defaults_[*name] = *value;
    return true;
  }
  // Images and styles are read by the drawing code from the package when needed.
  return node.name == "Image" || node.name == "Style";
}

std::unique_ptr<Control> Page::Build(const MarkupNode& node, int includeDepth) {
  auto control = std::make_unique<Control>(node.name);
  auto def = defaults_.find(node.name);
  if (def != defaults_.end())
    for (const auto& a : ParseAttributeList(def->second)) control->SetAttribute(a.first, a.second);
  for (const auto& a : node.attributes) control->SetAttribute(a.first, a.second);
  BuildChildren(node, *control, includeDepth);
  return control;
}

void Page::BuildChildren(const MarkupNode& node, Control& parent, int includeDepth) {
  for (const MarkupNode& child : node.children) {
    if (child.name == "Include")
      Include(child, &parent, includeDepth);
    else
      parent.Add(Build(child, includeDepth));
  }
}

void Page::Include(const MarkupNode& include, Control* parent, int includeDepth) {
  const std::string* source = include.Attribute("source");
  // Does nothing when there is no source or package, or when the depth or count limit is reached.
  // Each nested Include is built at depth + 1, so a page that includes itself stops after 8
  // levels.
  if (!source || !package_ || includeDepth >= kMaxIncludeDepth || includeCount_ >= kMaxIncludes)
    return;
  // The count is taken before loading, so entries that fail to load also use up the budget.
  ++includeCount_;
  MarkupNode doc;
  if (!LoadMarkup(*package_, *source, doc)) return;
  std::unique_ptr<Control> built;
  // An included Window gives only its fonts, defaults and first non-Include control to this page.
  // Its own attributes and its top-level Includes are ignored.
  if (doc.name == "Window") {
    for (const MarkupNode& child : doc.children) {
      if (ReadWindowElement(child)) continue;
      if (!built && child.name != "Include") built = Build(child, includeDepth + 1);
    }
  } else {
    built = Build(doc, includeDepth + 1);
  }
  if (!built) return;
  if (parent)
    parent->Add(std::move(built));
  else if (!root_)
    root_ = std::move(built);
}

std::string Page::GetWindowAttribute(const std::string& name, const std::string& def) const {
  for (const auto& a : windowAttributes_)
    if (a.first == name) return a.second;
  return def;
}

const FontInfo* Page::GetFont(int index) const {
  auto it = fonts_.find(index);
  return it == fonts_.end() ? nullptr : &it->second;
}

std::string Page::GetDefaultAttribute(const std::string& className, const std::string& name) const {
  std::string value;
  // The list is parsed again on each call; the result is empty when the class or the attribute is
  // absent.
  for (const auto& a : ParseAttributeList(GetDefaultAttributes(className)))
    if (a.first == name) value = a.second;  // the last one wins, as for element attributes
  return value;
}

std::string Page::GetDefaultAttributes(const std::string& className) const {
  auto it = defaults_.find(className);
  return it == defaults_.end() ? std::string() : it->second;
}

Control* Page::FindControl(const std::string& name) const {
  return root_ ? root_->FindControl(name) : nullptr;
}

std::string Page::ReadLabelText(const char* name) const {
  return root_ ? root_->ControlText(name) : std::string();
}

int Page::ReadLabelInt(const char* name) const { return platform::LeadingInt32(ReadLabelText(name)); }

}  // namespace uikit
