// What usage reporting needs from the reporting library: the identity set-up, the
// analytics (funnel) report and the GA4 event. The service holds one object of this
// kind and calls it from its manager thread and from waiting callers at the same time,
// so every implementation must allow concurrent calls.
#pragma once

namespace report {

class ReportDelivery {
 public:
  virtual ~ReportDelivery() = default;

  // The machine guid and user id; 0 and both pointers set (valid while the object
  // lives), or -1 with the pointers untouched.
  virtual int InitUserIdentity(const char** guid, const char** userId) = 0;

  // One funnel document (JSON text) into the analytics envelope and to the collector:
  // 0 when it answered 200; the libcurl code when the transfer failed; otherwise the
  // HTTP status minus 200.
  virtual int SoftDataReport(const char* jsonText) = 0;

  // One GA4 hit from its query tail: 0 delivered (204), -1 any other status, -2 empty
  // tail (nothing sent), -3 the request failed.
  virtual int SendGA4Event(const char* queryTail) = 0;
};

}  // namespace report
