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

// What funnel documents take from the main window while one exists.
class IUserLogWindow {
 public:
  virtual ~IUserLogWindow() = default;
  virtual std::string ProductVersion() const = 0;  // Software_version of the record held
  virtual int LanguageIndex() const = 0;           // the installer's display language
  virtual bool CrossEndFailed() const = 0;         // the cross-end check failed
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

  // The main window registers itself while it exists (null when it goes).
  void SetMainWindow(const IUserLogWindow* window);

  // Asks the manager thread to finish (it drains both queues first) and waits for it.
  static bool WaitThreadForExit();

  // The cross-end token: the program file name's text between the last "_" and the
  // last ".", empty unless both are present.
  static std::string CrossEndToken(const std::string& programFileName);

  // Forgets the queues, the funnel sequences and the start values, as a new process
  // has them. Only while nothing reports: tests start each case from it.
  void Reset();

  // Copies of the queues, for tests and diagnostics.
  std::vector<UserLogRecord> Ga4Queue() const;
  std::vector<UserLogRecord> FunnelQueue() const;

 private:
  CSingleUserLog();
  struct State;
  State* state_;
};
