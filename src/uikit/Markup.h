// The kit's page markup as a plain element tree: element names, attributes in
// document order (some readers take them by position), child elements. Text between
// elements and comments carry nothing in the kit's format and are dropped.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace package {
class SkinPackage;
}

namespace uikit {

struct MarkupNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<MarkupNode> children;

  // The value of the named attribute (exact name), or null.
  const std::string* Attribute(const std::string& attrName) const;
  // The value of the attribute at `index`, or empty when there are fewer.
  std::string AttributeAt(size_t index) const;
};

// Parses markup text; false when it is not well-formed or has no root element.
bool ParseMarkup(const std::string& text, MarkupNode& root);

// Reads one entry of the package and parses it.
bool LoadMarkup(const package::SkinPackage& package, const std::string& entry, MarkupNode& root);

}  // namespace uikit
