// vxsnapshots: PNG pictures of every page state and message box in all twenty languages,
// drawn by the program's own windows without a display:
//
//   vxsnapshots OUTDIR [SKIN.zip]
//
// writes OUTDIR/<language index>_<language file>/<state>.png (the skin built beside the
// tool unless one is given). The windows keep their settings and state files in a
// private temporary folder, removed at the end. Exit status 0 when every picture was
// written.
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Common/LanguageTable.h"
#include "Common/PageStates.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"
#include "uikit/HeadlessHost.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vxsnapshots OUTDIR [SKIN.zip]\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::ifstream in(argc == 3 ? argv[2] : VX_DEFAULT_SKIN, std::ios::binary);
  std::ostringstream zip;
  zip << in.rdbuf();
  // The pictures need no maker service: the windows' checks and reports go nowhere.
  std::string bytes = zip.str();
  if (!in || !uikit::PointServicesAt(bytes, "http://127.0.0.1:9/", "127.0.0.1:9") ||
      !uikit::SkinPackage::Process().Open(bytes)) {
    std::fprintf(stderr, "vxsnapshots: no readable skin package\n");
    return 1;
  }
  char scratch[] = "/tmp/vxsnapshots.XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  for (const char* var : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
    setenv(var, scratch, 1);

  int written = 0, failed = 0;
  for (int index = 0; index < language::kCount; ++index) {
    std::string folder = std::to_string(index) + "_" + fs::path(language::FileName(index)).stem().string();
    fs::create_directories(out / folder);
    pagestates::VisitAll(index, [&](const std::string& state, uikit::HeadlessHost& host) {
      const fs::path file = out / folder / (state + ".png");
      if (host.WritePng(file.string())) {
        ++written;
      } else {
        ++failed;
        std::fprintf(stderr, "vxsnapshots: cannot write %s\n", file.c_str());
      }
    });
  }
  curl_global_cleanup();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  std::printf("%d pictures in %s\n", written, out.c_str());
  return failed == 0 && written > 0 ? 0 : 1;
}
