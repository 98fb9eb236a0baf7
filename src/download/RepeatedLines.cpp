/*
 * Entries are matched by key through a linear search; EndRun writes each counted summary and
 * clears them.
 */
#include "download/RepeatedLines.h"

#include "log/DiagnosticLog.h"

namespace download {

bool RepeatedLines::Admit(const std::string& key, const std::string& summary) {
  for (Entry& e : m_entries) {
    if (e.key == key) {
      ++e.repeats;
      return false;
    }
  }
  // With 32 entries held, a new line is written but not remembered, so its repeats are written
  // too.
  if (m_entries.size() < kMaxEntries) m_entries.push_back(Entry{key, summary, 0});
  return true;
}

void RepeatedLines::Write(const std::string& line) {
  if (Admit(line, line)) LOG(INFO) << line;
}

void RepeatedLines::EndRun() {
  for (const Entry& e : m_entries)
    if (e.repeats > 0) LOG(INFO) << e.summary << " (repeated " << e.repeats << " times)";
  m_entries.clear();
}

}  // namespace download
