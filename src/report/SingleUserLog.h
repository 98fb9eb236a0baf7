// The program's one door to usage reporting: events are queued and sent in the
// background so that reporting never holds up the installation.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/ReportDelivery.h"

namespace report {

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
  // The one service object, created and initialised on first use: the tools version,
  // the cross-end token, the system text, the UI language and region, the two queue
  // locks. Until Start it has no report library object and no manager thread, so it
  // only queues (and waiting calls return -1).
  static CSingleUserLog* Instance();

  // How the service starts; tests name their own library object and limits.
  struct Options {
    // `CreateExportObj`: the reporting library's object; null when none can be made.
    std::function<std::shared_ptr<ReportDelivery>()> createDelivery;
    // How long WaitThreadForExit waits for the manager thread.
    int exitWaitMs = 600000;
    // The manager thread's pause while both queues are empty (it also wakes when an
    // event is queued or the exit is asked for).
    int idleMs = 500;
  };
  // Start-up's first use: Instance(), then the report library object over the
  // deployment's endpoints, the manager thread (not in automatic-run mode) and the
  // shutdown at process exit. Later calls change nothing.
  static CSingleUserLog* Start();
  static CSingleUserLog* Start(const Options& options);

  // The shutdown step (run at process exit): asks the thread to finish (waiting for it
  // as WaitThreadForExit does when that has not run), and releases the report library
  // object once the thread has ended (at once when it has, else by the thread as its
  // last step).
  static void Shutdown();

  // True while the manager thread runs.
  bool ThreadRunning() const;
  // True while a report library object is held.
  bool HasDelivery() const;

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

  // The main window registers itself when it initialises; funnel documents read its
  // facts from then on.
  void SetMainWindow(const IUserLogWindow* window);
  // The window is going: forgotten when it is the one registered, once no document is
  // being built from it.
  void ForgetMainWindow(const IUserLogWindow* window);

  // Asks the manager thread to finish (it drains both queues first) and waits for it.
  static bool WaitThreadForExit();

  // The cross-end token: the program file name's text between the last "_" and the
  // last ".", empty unless both are present.
  static std::string CrossEndToken(const std::string& programFileName);

  // The GA4 hit of one event: -99 in automatic-run mode, -1 without a report library
  // object, else the library's result. Neither queues nor retries.
  int SendGa4Hit(const std::string& category, const std::string& action,
                 const std::string& label);
  // The query tail of that hit, as handed to the library.
  std::string Ga4QueryTail(const std::string& category, const std::string& action,
                           const std::string& label);

  // Stops the manager thread without draining (abandoning what is queued) and forgets
  // the queues, the funnel sequences and the start values, as a new process has them.
  // Only while nothing reports: tests start each case from it.
  void Reset();

  // Copies of the queues, for tests and diagnostics.
  std::vector<UserLogRecord> Ga4Queue() const;
  std::vector<UserLogRecord> FunnelQueue() const;

 private:
  CSingleUserLog();
  ~CSingleUserLog();
  struct State;
  // The thread procedure; `param` is the state it serves. Returns 0.
  static int UserLogManagerThread(void* param);
  static int SendHit(State& s, const std::string& category, const std::string& action,
                     const std::string& label);
  static std::string QueryTail(State& s, const std::string& category, const std::string& action,
                               const std::string& label);
  std::unique_ptr<State> state_;
};

}  // namespace report
