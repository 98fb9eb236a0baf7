// vxsnapshots: PNG pictures of every page state and message box in all twenty languages,
// drawn by the program's own windows without a display:
//
//   vxsnapshots OUTDIR [SKIN.zip]
//   vxsnapshots --rect STATE CONTROL [SKIN.zip]
//
// writes OUTDIR/<language index>_<language file>/<state>.png (the skin built beside the
// tool unless one is given). The windows keep their settings and state files in a
// private temporary folder, removed at the end. Exit status 0 when every picture was
// written. With --rect it prints where CONTROL lies in STATE (English), as
// "x y width height" in page pixels, for scripts that click the real window.
#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Common/LanguageTable.h"
#include "Common/PageStates.h"
#include "package/PackageWriter.h"
#include "package/SkinPackage.h"
#include "platform/Owned.h"
#include "uikit/HeadlessHost.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const bool rectOnly = argc >= 2 && std::string(argv[1]) == "--rect";
  if (rectOnly ? argc < 4 || argc > 5 : argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vxsnapshots OUTDIR [SKIN.zip]\n       vxsnapshots --rect STATE CONTROL [SKIN.zip]\n");
    return 2;
  }
  const int skinArg = rectOnly ? 4 : 2;
  const fs::path out = rectOnly ? fs::path() : fs::path(argv[1]);
  std::ifstream in(argc > skinArg ? argv[skinArg] : VX_DEFAULT_SKIN, std::ios::binary);
  std::ostringstream zip;
  zip << in.rdbuf();
  // The pictures need no maker service: the windows' checks and reports go nowhere.
  std::string bytes = zip.str();
  if (!in || !package::PointServicesAt(bytes, "http://127.0.0.1:9/", "127.0.0.1:9") ||
      !package::SkinPackage::Process().Open(bytes)) {
    std::fprintf(stderr, "vxsnapshots: no readable skin package\n");
    return 1;
  }
  char scratch[] = "/tmp/vxsnapshots.XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  for (const char* var : {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
    setenv(var, scratch, 1);

  if (rectOnly) {
    const std::string state = argv[2], name = argv[3];
    bool found = false;
    uikit::Rect place;
    // The windows' diagnostic log writes to standard output: only the answer goes there.
    std::fflush(stdout);
    platform::UniqueFd answer(dup(STDOUT_FILENO));
    if (!answer || dup2(platform::UniqueFd(open("/dev/null", O_WRONLY | O_CLOEXEC)).get(), STDOUT_FILENO) < 0)
      return 1;
    common::pagestates::VisitAll(0, [&](const std::string& visited, uikit::HeadlessHost& host) {
      const uikit::Control* c = visited == state ? host.View().GetPage().FindControl(name) : nullptr;
      const uikit::Rect r = c ? host.View().GetRect(c) : uikit::Rect();
      if (!c || r.Width() <= 0) return;
      place = r;
      found = true;
    });
    std::fflush(stdout);
    dup2(answer.get(), STDOUT_FILENO);
    answer.reset();
    if (found) std::printf("%d %d %d %d\n", place.left, place.top, place.Width(), place.Height());
    curl_global_cleanup();
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    if (!found) std::fprintf(stderr, "vxsnapshots: no control %s shown in state %s\n", name.c_str(), state.c_str());
    return found ? 0 : 1;
  }

  int written = 0, failed = 0;
  for (int index = 0; index < common::language::kCount; ++index) {
    std::string folder =
        std::to_string(index) + "_" + fs::path(common::language::FileName(index)).stem().string();
    fs::create_directories(out / folder);
    common::pagestates::VisitAll(index, [&](const std::string& state, uikit::HeadlessHost& host) {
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
