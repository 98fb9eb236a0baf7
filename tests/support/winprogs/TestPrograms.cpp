/*
 * Implements the helpers that steer and read back the test installer and product through files
 * placed beside each copy. Steering writes small control files named after the program's path, and
 * reading splits the records the programs leave into lines or blocks. Copies keep an executable
 * mode, and Signer makes a throwaway root and code-signing identity once so that SignCopy can sign
 * installer copies with it.
 */
#include "winprogs/TestPrograms.h"

#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "TestUtil.h"
#include "platform/Authenticode.h"

namespace winprogs {

namespace {

// Splits on '\n' and drops one trailing '\r', so records with CRLF endings read the same; a last
// line without a newline is kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// Compares the bytes read with stat's size so a short read fails, then after writing requires mode
// 0755 to be set and the copy to read back at the same size.
bool CopyProgram(const std::string& from, const std::string& to) {
  struct stat st;
  if (stat(from.c_str(), &st) != 0) return false;
  const std::string bytes = testutil::ReadAll(from);
  if (bytes.size() != static_cast<size_t>(st.st_size)) return false;
  testutil::WriteAll(to, bytes);
  return chmod(to.c_str(), 0755) == 0 && testutil::ReadAll(to).size() == bytes.size();
}

bool CopyStarters(const std::string& folder) {
  // A starter that was not built has an empty path and is skipped; the copy keeps the name after
  // the last '/'.
  for (const std::string& starter : {Starter64(), Starter32()}) {
    if (starter.empty()) continue;
    if (!CopyProgram(starter, folder + "/" + starter.substr(starter.rfind('/') + 1))) return false;
  }
  return true;
}

void ReadRegistryValue(const std::string& product, const std::string& hive, const std::string& key,
                       const std::string& name) {
  testutil::WriteAll(product + ".read-value", hive + "\n" + key + "\n" + name + "\n");
}

void SetProductName(const std::string& installer, const std::string& relativePath) {
  testutil::WriteAll(installer + ".product-name", relativePath);
}

void MakeFail(const std::string& installer, int code) {
  testutil::WriteAll(installer + ".fail", std::to_string(code));
}

void MakeHang(const std::string& installer, int seconds) {
  testutil::WriteAll(installer + ".hang", std::to_string(seconds));
}

std::string RecordedCommandLine(const std::string& installer) {
  return testutil::ReadAll(installer + ".cmdline.txt");
}

std::vector<std::string> RecordedArgs(const std::string& installer) {
  return Lines(testutil::ReadAll(installer + ".args.txt"));
}

bool InstallerStarted(const std::string& installer) {
  return access((installer + ".cmdline.txt").c_str(), F_OK) == 0;
}

// Blocks of key=value lines end at an empty line, and a record is added only when that empty line
// comes, e.g. "pid=1", "arg=a", "" gives one record with one argument.
std::vector<StartRecord> StartRecords(const std::string& product) {
  std::vector<StartRecord> records;
  StartRecord current;
  bool open = false;
  for (const std::string& line : Lines(testutil::ReadAll(product + ".started.txt"))) {
    if (line.empty()) {
      if (open) records.push_back(current);
      current = StartRecord();
      open = false;
      continue;
    }
    open = true;
    // A line without '=' makes the whole line the key with an empty value; unknown keys are
    // ignored, and each "arg" line appends one argument.
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (key == "pid") current.pid = value;
    else if (key == "exe") current.exe = value;
    else if (key == "cwd") current.cwd = value;
    else if (key == "cmdline") current.cmdline = value;
    else if (key == "arg") current.args.push_back(value);
    else if (key == "registry") current.registry = value;
  }
  return records;
}

void MakeProductHang(const std::string& product, int seconds) {
  testutil::WriteAll(product + ".hang", std::to_string(seconds));
}

Signer::Signer() {
  const std::string dir = testutil::MakeTempDir("signer");
  const long day = 86400;
  // The root is made first and the signing identity is issued under it through &ca_; && skips the
  // second step when the first fails, and ok_ is true only when both succeed.
  ok_ = pefixture::MakeIdentity(dir, "Vexlor Test Installer Root", pefixture::Usage::kCa, nullptr,
                                -day, 30 * day, ca_) &&
        pefixture::MakeIdentity(dir, "Vexlor Test Installer Signing",
                                pefixture::Usage::kCodeSigning, &ca_, -day, 30 * day, signer_);
}

std::string Signer::PublisherKey() const { return platform::PublicKeySha256(signer_.certPem); }

bool Signer::SignCopy(const std::string& in, const std::string& out, std::string* log) const {
  if (!ok_) {
    if (log) *log = "no signing identity";
    return false;
  }
  // Removing any earlier out first means Sign writes a new file.
  unlink(out.c_str());
  if (!pefixture::Sign(in, out, signer_, "sha256", nullptr, 0, log)) return false;
  // The signed copy is made executable again so it can be run like the original.
  return chmod(out.c_str(), 0755) == 0;
}

}  // namespace winprogs
