// A window page built from the kit's markup: the window's own attributes (size,
// caption, ...), its font table and its control tree.
//
//   <Window size="650,560" caption="0,0,0,310">
//     <Font id="0" name="Tahoma" size="14" />
//     <TabLayout name="main_tablayout">
//       <Include source="configure\configure.xml" />
//     </TabLayout>
//   </Window>
//
// <Include source="..."/> builds another entry of the package in place. A page whose
// root is not a Window is a bare control tree.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "uikit/Control.h"

namespace package {
class SkinPackage;
}

namespace uikit {

class ImageRegistry;
struct MarkupNode;

struct FontInfo {
  std::string face;
  int size = 12;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool isDefault = false;
};

class Page {
 public:
  Page();
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Builds the page from an entry of the package; false when the entry is missing or
  // does not parse. Missing included entries are left out, as the kit does.
  bool Load(const package::SkinPackage& package, const std::string& entry);
  // The same from the process-wide package.
  bool Load(const std::string& entry);
  // Builds from markup text; includes are read from `package` (none when null).
  bool LoadText(const std::string& markup, const package::SkinPackage* package);

  // Declared window size ("size" of the Window element); 0 × 0 when none.
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::string GetWindowAttribute(const std::string& name, const std::string& def = std::string()) const;

  // Fonts by the index that texts use in their {f n} tags; null when not declared.
  const FontInfo* GetFont(int index) const;
  size_t FontCount() const { return fonts_.size(); }

  // Attribute lists that <Default name="Class" value="..."/> gives every control of a class.
  std::string GetDefaultAttributes(const std::string& className) const;
  // One attribute of that list (the scroll bars take their images from "VScrollBar").
  std::string GetDefaultAttribute(const std::string& className, const std::string& name) const;

  Control* Root() const { return root_.get(); }
  Control* FindControl(const std::string& name) const;

  // Images made at run time that the page's controls can name (Images.h); every view of
  // the page draws from them. Kept across loads.
  const std::shared_ptr<ImageRegistry>& RuntimeImages() const { return runtimeImages_; }

  // The hidden configuration labels: a label's text, and its leading integer (0 when
  // the label is missing or does not start with a number).
  std::string ReadLabelText(const char* name) const;
  int ReadLabelInt(const char* name) const;

  // How deep includes may nest; deeper ones (a page including itself) are left out.
  static constexpr int kMaxIncludeDepth = 8;
  // How many includes one page may read, so that a page including another many times
  // over cannot grow without bound.
  static constexpr int kMaxIncludes = 256;

 private:
  void Clear();
  void ReadWindow(const MarkupNode& window);
  bool ReadWindowElement(const MarkupNode& node);
  std::unique_ptr<Control> Build(const MarkupNode& node, int includeDepth);
  void BuildChildren(const MarkupNode& node, Control& parent, int includeDepth);
  void Include(const MarkupNode& include, Control* parent, int includeDepth);

  const package::SkinPackage* package_ = nullptr;
  int width_ = 0, height_ = 0;
  int includeCount_ = 0;
  std::vector<std::pair<std::string, std::string>> windowAttributes_;
  std::map<int, FontInfo> fonts_;
  std::map<std::string, std::string> defaults_;
  std::unique_ptr<Control> root_;
  std::shared_ptr<ImageRegistry> runtimeImages_;
};

// "a,b" (or "a,b,c,d"): the integers of a list attribute; missing ones are 0.
std::vector<int> ParseIntList(const std::string& value, size_t count);

}  // namespace uikit
