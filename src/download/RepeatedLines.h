// Failure lines of one worker. While its requests keep failing, a line it has already
// written is counted instead of written again; when the run of failures ends (a request
// delivers, or the worker ends), each counted line is written once more with its count,
// "<line> (repeated N times)". A server that fails every request for minutes thus costs
// a few lines, not one per attempt.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace download {

class RepeatedLines {
 public:
  // True when the line is to be written now: its first time in this run of failures.
  // `key` tells lines apart; `summary` is what the closing count is written after.
  bool Admit(const std::string& key, const std::string& summary);
  // Writes `line` to the diagnostic log unless it is a repeat.
  void Write(const std::string& line);
  // Ends the run: writes the counts and forgets the lines.
  void EndRun();

 private:
  struct Entry {
    std::string key, summary;
    int64_t repeats = 0;
  };
  // Few distinct lines fail in a row; past this many, new ones are simply written.
  static constexpr size_t kMaxEntries = 32;
  std::vector<Entry> m_entries;
};

}  // namespace download
