// Page markup, with includes read from a small package that includes itself and the
// fuzzed text back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "uikit/PackageWriter.h"
#include "uikit/Page.h"
#include "uikit/SkinPackage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string zip;
  if (!uikit::BuildZip({{"page.xml", text},
                        {"sub/part.xml", "<VerticalLayout name=\"part\"><Include source=\"page.xml\"/></VerticalLayout>"}},
                       zip))
    return 0;
  uikit::SkinPackage pkg;
  if (!pkg.Open(zip)) return 0;
  uikit::Page page;
  if (page.Load(pkg, "page.xml") && page.Root()) {
    uikit::Control* c = page.FindControl("part");
    if (c) c->SetText(c->GetText() + "x");
    page.FindControl("Downloader_id");
  }
  return 0;
}
