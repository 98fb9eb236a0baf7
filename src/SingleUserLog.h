// The program's one door to usage reporting: events are queued and sent in the
// background so that reporting never holds up the installation.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct UserLogRecord {
  std::string payload;   // funnel: the whole JSON document
  std::string action;    // GA4: the action
  std::string label;     // GA4: the label
  std::string category;  // GA4: the category
  int32_t retries = 0;   // times the record was put back
};

class CSingleUserLog {
 public:
  // The one service object, created and initialised on first use.
  static CSingleUserLog* Instance();

  void SetReportParams(int siteId, bool kitDownloader, int mainPid, const std::string& productVersion,
                       const std::string& productName, const std::string& downloadUrl,
                       const std::string& workFolder);

  // Reports one GA4 event. 0 queued or delivered, -99 reporting off (automatic-run
  // mode), -1 a waiting call without a report library, else the library's failure code.
  int AddUserLog(const char* category, const char* action, const char* label, bool bWait);
  // The long declaration: action, bWait, label and category; the rest is ignored.
  int AddUserLog(int, const char* action, bool bWait, int, const char*, const char* label,
                 const char* category);
  // Reports one funnel event; same results as AddUserLog.
  int AddUserLog_funnel(const char* eventType, const char* coreFuncName, int32_t funcStep,
                        const char* category, const char* action, const char* label, bool bWait,
                        bool toolkit);

  // Asks the manager thread to finish (it drains both queues first) and waits for it.
  static bool WaitThreadForExit();

  // Copies of the queues, for tests and diagnostics.
  std::vector<UserLogRecord> Ga4Queue() const;
  std::vector<UserLogRecord> FunnelQueue() const;

 private:
  CSingleUserLog();
  struct State;
  State* state_;
};
