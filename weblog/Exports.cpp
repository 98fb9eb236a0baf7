// The library's only entry points; everything else stays inside (weblog.map).
#include <memory>
#include <new>
#include <thread>

#include "weblog/WebLog.h"

#define VX_EXPORT extern "C" __attribute__((visibility("default")))

VX_EXPORT IWebLog* CreateExportObj(void) {
  try {
    return new weblog::WebLog();
  } catch (...) {
    return nullptr;
  }
}

VX_EXPORT void DestroyExportObj(IWebLog* object) { delete static_cast<weblog::WebLog*>(object); }

VX_EXPORT int32_t NSISLog(int32_t opId, int32_t softwareId, int32_t languageId, int32_t siteId) {
  try {
    // The thread owns its object and releases it when done, so that calls never pile up
    // objects in a long-running caller.
    std::unique_ptr<weblog::WebLog> log(new weblog::WebLog());
    std::thread([log = std::move(log), opId, softwareId, languageId, siteId] {
      for (int attempt = 0; attempt < 3; ++attempt) {
        const char *guid = nullptr, *userId = nullptr;
        if (log->InitUserIdentity(&guid, &userId) == 0) {
          log->SendUserLog(opId, 1, "", softwareId, languageId, siteId, "", "", 0, 0);
          return;
        }
      }
    }).detach();
  } catch (...) {
    // No object or no thread: nothing is sent, as with any other reporting failure.
  }
  return 0;
}
