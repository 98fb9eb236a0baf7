/*
 * Converts XML text through tinyxml2 into a MarkupNode tree, keeping only element names,
 * attributes in document order and child elements; LoadMarkup reads a package entry and passes its
 * text to ParseMarkup.
 */
#include "uikit/Markup.h"

#include <tinyxml2.h>

#include "package/SkinPackage.h"

namespace uikit {

const std::string* MarkupNode::Attribute(const std::string& attrName) const {
  for (const auto& a : attributes)
    if (a.first == attrName) return &a.second;
  return nullptr;
}

std::string MarkupNode::AttributeAt(size_t index) const {
  return index < attributes.size() ? attributes[index].second : std::string();
}

namespace {

// tinyxml2 refuses documents nested deeper than its own limit, so this recursion is
// bounded by it.
void Convert(const tinyxml2::XMLElement* el, MarkupNode& node) {
  node.name = el->Name();
  for (const tinyxml2::XMLAttribute* a = el->FirstAttribute(); a; a = a->Next())
    node.attributes.emplace_back(a->Name(), a->Value());
  for (const tinyxml2::XMLElement* c = el->FirstChildElement(); c; c = c->NextSiblingElement()) {
    node.children.emplace_back();
    Convert(c, node.children.back());
  }
}

}  // namespace

bool ParseMarkup(const std::string& text, MarkupNode& root) {
  // Reset first, so a failed parse leaves an empty tree instead of a partly filled one.
  root = MarkupNode();
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* el = doc.RootElement();
  if (!el) return false;
  Convert(el, root);
  return true;
}

bool LoadMarkup(const package::SkinPackage& package, const std::string& entry, MarkupNode& root) {
  std::string text;
  if (!package.Read(entry, text)) {
    root = MarkupNode();
    return false;
  }
  return ParseMarkup(text, root);
}

}  // namespace uikit
