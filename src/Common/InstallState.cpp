/*
 * Each shared value is read or written under the one mutex_, taken once per call, so a value is
 * never seen half-written. The window's thread, the install worker, the server checks and the
 * reporting threads all use the same object. Most calls are plain getters and setters. A few
 * combine steps under that one lock: a test-and-set, a first-write-wins store and a paired read.
 */
#include "Common/InstallState.h"

namespace common {

// Copies the whole Values struct under one lock, so every field the caller sees comes from the
// same moment.
InstallState::Values InstallState::Read() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

// Resets only the retry flag, the address and the cross-end flag. Progress, package size,
// starting, the done flags, close kind, language and paths keep their values.
void InstallState::StartOver() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.retry = false;
  values_.urlUsed.clear();
  values_.crossEndOk = true;
}

int InstallState::Progress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.progress;
}

int InstallState::SetProgress(int value) {
  // Clamping happens before the lock; the caller gets back the stored value. For example, 130
  // stores and returns 100, and -5 stores and returns 0.
  if (value < 0) value = 0;
  if (value > 100) value = 100;
  std::lock_guard<std::mutex> lock(mutex_);
  values_.progress = value;
  return value;
}

bool InstallState::IsRetry() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.retry;
}

bool InstallState::RetryAsked() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Test-and-set in one step. The first call returns false and every later call returns true,
  // since retry stays set until StartOver.
  const bool before = values_.retry;
  values_.retry = true;
  return before;
}

bool InstallState::CrossEndOk() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.crossEndOk;
}

void InstallState::CrossEndRefused() {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.crossEndOk = false;
}

bool InstallState::IsStarting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.starting;
}

void InstallState::SetStarting(bool starting) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.starting = starting;
}

bool InstallState::NotePackageSize(int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero means no size has been noted yet. Noting 0 therefore leaves the slot open, and the first
  // non-zero size stays.
  if (values_.packageSize != 0) return false;
  values_.packageSize = size;
  return true;
}

int64_t InstallState::PackageSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.packageSize;
}

void InstallState::AttemptStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clearing both flags lets the window's progress timers creep again for the new attempt.
  values_.checksDone = false;
  values_.setupDone = false;
}

void InstallState::ChecksDone(bool done) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.checksDone = done;
}

void InstallState::SetupDone(bool done) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.setupDone = done;
}

bool InstallState::AreChecksDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.checksDone;
}

bool InstallState::IsSetupDone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.setupDone;
}

int InstallState::CloseKind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.closeKind;
}

void InstallState::SetCloseKind(int kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.closeKind = kind;
}

int InstallState::LanguageIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.languageIndex;
}

void InstallState::SetLanguageIndex(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.languageIndex = index;
}

std::string InstallState::UrlUsed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.urlUsed;
}

void InstallState::SetUrlUsed(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.urlUsed = url;
}

std::string InstallState::PackagePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_.packagePath;
}

void InstallState::SetPackagePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.packagePath = path;
}

void InstallState::AskStartingWindow(const std::string& quotedProgram, int gifDuration) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.startingProgram = quotedProgram;
  values_.startingGifDuration = gifDuration;
}

std::pair<std::string, int> InstallState::StartingWindow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Both fields are read under one lock, so the program and duration always come from the same
  // AskStartingWindow call.
  return {values_.startingProgram, values_.startingGifDuration};
}

}  // namespace common
