// The reporting library's interface, for the installer and for any program that loads
// the library with dlopen: one object per caller, made by CreateExportObj and released by
// DestroyExportObj. Every operation reports failure through its result only and may be
// called from several threads at once.
//
// Texts handed out through out-parameters stay valid until the same operation runs
// again on the object, or the object is destroyed.
#pragma once
#include <stdint.h>

class IWebLog {
 public:
  // GET /AddUserLog; 0 when the log service answered with a non-empty body, else -1.
  virtual int32_t SendUserLog(int32_t opId, int32_t result, const char* resultData,
                              int32_t softwareId, int32_t languageId, int32_t siteId,
                              const char* curVersion, const char* email, int32_t activityId,
                              int32_t versionId) = 0;
  // The machine guid and user id; 0 with both set, or -1 with both untouched. When the
  // log service cannot confirm a stored identity, both stay what the object knew (empty
  // in a new object) and the result is still 0.
  virtual int32_t InitUserIdentity(const char** guid, const char** userId) = 0;
  // GET /QueryTools; 0 with the answer, or -1.
  virtual int32_t QueryTools(const char** answer, int32_t softwareId, int32_t languageId) = 0;
  // GET /QueryDownloader; 0 with the answer, or -1.
  virtual int32_t QueryDownloader(const char** answer, int32_t softwareId, int32_t languageId,
                                  int32_t siteId) = 0;
  // GET /ReportLog; 0 when the log service answered with a non-empty body, else -1.
  virtual int32_t ReportLog(int32_t softwareId, const char* email, const char* content,
                            const char* uploadId) = 0;
  // POST to the feedback endpoint; 0 when it confirmed with status 200, else -1.
  virtual int32_t SubmitFeedback(int32_t productId, const char* version, const char* email,
                                 const char* subject, const char* content,
                                 const char* logId) = 0;
  // A version-1 measurement-protocol event: 0 delivered, -2 a required text empty,
  // -3 status 200 with another answer, -1 otherwise.
  virtual int32_t SendEventHit(const char* trackingId, const char* appName,
                               const char* appVersion, const char* category,
                               const char* action, const char* label, const char* extra) = 0;
  // One event document in the analytics envelope: 0 when the collector answered 200,
  // the libcurl code when the transfer failed, else the status minus 200.
  virtual int32_t SoftDataReport(const char* jsonText) = 0;
  // One GA4 hit from its query tail: 0 delivered (204), -1 another status, -2 empty tail,
  // -3 the request failed.
  virtual int32_t SendGA4Event(const char* queryTail) = 0;

  // Overrides, for this object, where the library's services and files are (the names
  // are listed in weblog/WebLogSettings.h; without them the object uses the deployment
  // settings beside the library). "RegistryFolder" moves the registry store of the
  // whole process; "DesktopProxy" "1" has every request of the process's objects follow
  // the desktop's proxy settings (GLib's settings and bus threads then run in the host
  // until it ends), "0" only the proxy file and the environment, as by default. 0 when
  // the name is known, else -1.
  virtual int32_t SetSetting(const char* name, const char* value) = 0;

 protected:
  ~IWebLog() = default;  // DestroyExportObj releases the object
};

extern "C" {
// A new reporting object; null when it cannot be made.
IWebLog* CreateExportObj(void);
// Releases an object of CreateExportObj; null is ignored.
void DestroyExportObj(IWebLog* object);
// Sends one usage-log entry in the background and returns 0 at once.
int32_t NSISLog(int32_t opId, int32_t softwareId, int32_t languageId, int32_t siteId);
}
