// Page markup. Its includes can reach a small fixed package: a window with a font and
// controls, and a page that includes itself twice over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/PackageWriter.h"
#include "uikit/Page.h"
#include "package/SkinPackage.h"

namespace {

const package::SkinPackage* Package() {
  static package::SkinPackage* pkg = [] {
    auto* p = new package::SkinPackage;
    std::string zip;
    package::BuildZip({{"sub/part.xml",
                      "<Window><Font name=\"A\" size=\"9\"/><VerticalLayout name=\"part\">"
                      "<Label name=\"Downloader_id\" text=\"168\"/></VerticalLayout></Window>"},
                     {"loop.xml",
                      "<VerticalLayout name=\"loop\"><Include source=\"loop.xml\"/>"
                      "<Include source=\"LOOP.XML\"/></VerticalLayout>"}},
                    zip);
    p->Open(zip);
    return p;
  }();
  return pkg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  uikit::Page page;
  if (page.LoadText(text, Package()) && page.Root()) {
    if (uikit::Control* c = page.FindControl("part")) c->SetText(c->GetText() + "x");
    page.FindControl("Downloader_id");
    page.GetFont(0);
  }
  return 0;
}
