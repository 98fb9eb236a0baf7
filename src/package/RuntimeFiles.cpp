/*
 * Stores files in a package beside a record of their SHA-256 digests, and hands them back only
 * after their bytes match that record. CarryRuntimeFile is the packing side: it adds the bytes and
 * rewrites the record. TakeRuntimeFile is the checking core shared by BringOutToFolder and
 * BringIntoMemory. Those two place the checked bytes where they will be used, read them back
 * through a fresh read and compare the digest again before handing out a path or descriptor.
 */
#include "package/RuntimeFiles.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "package/SkinPackage.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace package {

namespace {

// The record: name -> digest.
std::map<std::string, std::string> ReadSums(const std::string& text) {
  std::map<std::string, std::string> sums;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A line counts only when its first double space sits at column 64, the length of a hex
    // SHA-256. Everything after the gap is the name, spaces included. A later line for the same
    // name replaces an earlier one.
    const size_t gap = line.find("  ");
    if (gap == 64) sums[line.substr(gap + 2)] = line.substr(0, gap);
  }
  return sums;
}

std::string WriteSums(const std::map<std::string, std::string>& sums) {
  std::string text;
  // The map is sorted, so the record lists names in order and is rewritten identically for the
  // same files.
  for (const auto& s : sums) text += s.second + "  " + s.first + "\n";
  return text;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// pread from offset 0 ignores the descriptor's position. After WriteAll has left a memfd's
// position at its end, this still reads every byte without a seek.
bool ReadAllFrom(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof(buf), at);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// The bytes brought out, read back from where they will be used, against the record.
RuntimeFile CheckAgain(const std::string& readBack, const std::string& expected, const std::string& where,
                       std::string& why) {
  // Both callers pass the digest of bytes that TakeRuntimeFile has already matched to the record,
  // so this compares against the recorded value.
  if (Sha256Hex(readBack) == expected) return RuntimeFile::Checked;
  why = where + " does not hold what was checked";
  return RuntimeFile::Refused;
}

}  // namespace

std::string Sha256Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // On failure the result is empty. A recorded digest is always 64 characters (ReadSums keeps no
  // other), so an empty one can only mismatch and be refused.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr) != 1) return std::string();
  return platform::LowerHex(md, len);
}

std::string RuntimeEntry(const std::string& name) { return "runtime/" + name; }

bool CarryRuntimeFile(PackageEntries& entries, const std::string& path) {
  std::string bytes;
  if (!platform::ReadFile(path, bytes)) return false;
  const std::string name = platform::FileNameOf(path);
  // operator[] yields an empty record on first use. Files are keyed by file name alone, so two
  // paths ending in the same name replace each other's bytes and digest.
  std::map<std::string, std::string> sums = ReadSums(entries[kRuntimeSums]);
  sums[name] = Sha256Hex(bytes);
  entries[kRuntimeSums] = WriteSums(sums);
  entries[RuntimeEntry(name)] = std::move(bytes);
  return true;
}

RuntimeFile TakeRuntimeFile(const SkinPackage& package, const std::string& name, std::string& bytes,
                            std::string& why) {
  const std::string entry = RuntimeEntry(name);
  if (!package.Has(entry)) return RuntimeFile::Absent;
  std::string sumsText;
  // `bytes` is filled before any check, so it holds unverified data on every Refused return.
  // Callers must use it only on Checked.
  if (!package.Read(entry, bytes) || !package.Read(kRuntimeSums, sumsText)) {
    why = entry + " or " + kRuntimeSums + " cannot be read from the package";
    return RuntimeFile::Refused;
  }
  const std::map<std::string, std::string> sums = ReadSums(sumsText);
  const auto recorded = sums.find(name);
  if (recorded == sums.end()) {
    why = entry + " has no SHA-256 recorded at packing";
    return RuntimeFile::Refused;
  }
  const std::string found = Sha256Hex(bytes);
  if (found != recorded->second) {
    why = entry + " does not match the SHA-256 recorded at packing (recorded " + recorded->second + ", found " +
          found + ")";
    return RuntimeFile::Refused;
  }
  return RuntimeFile::Checked;
}

RuntimeFile BringOutToFolder(const SkinPackage& package, const std::string& name, const std::string& folder,
                             std::string& path, std::string& why) {
  std::string bytes;
  const RuntimeFile taken = TakeRuntimeFile(package, name, bytes, why);
  if (taken != RuntimeFile::Checked) return taken;
  struct stat st;
  // lstat makes a symbolic link to a folder fail S_ISDIR. The mask 077 refuses any group or other
  // permission bit, so a folder with mode 0750 is refused and one with 0700 is accepted.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    why = folder + " is not a folder private to this user; " + name + " is not brought out there";
    return RuntimeFile::Refused;
  }
  const std::string target = platform::WithSlash(folder) + name;
  // A copy of an earlier run that still matches is used as it is.
  std::string present;
  // A matching earlier copy is not rewritten and its mode is not set again. Any other content, or
  // no file at all, is replaced by an atomic write.
  if (!(platform::ReadFile(target, present) && present == bytes)) {
    if (!platform::WriteFileAtomic(target, bytes) || chmod(target.c_str(), 0700) != 0) {
      why = target + " cannot be written";
      return RuntimeFile::Refused;
    }
  }
  // O_NOFOLLOW makes the open fail when the target has become a symbolic link, so the check reads
  // the file itself.
  platform::UniqueFd fd(open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  std::string readBack;
  if (!fd || !ReadAllFrom(fd.get(), readBack)) {
    why = target + " cannot be read back";
    return RuntimeFile::Refused;
  }
  const RuntimeFile checked = CheckAgain(readBack, Sha256Hex(bytes), target, why);
  if (checked == RuntimeFile::Checked) path = target;
  return checked;
}

RuntimeFile BringIntoMemory(const SkinPackage& package, const std::string& name, platform::UniqueFd& fd,
                            std::string& why) {
  std::string bytes;
  const RuntimeFile taken = TakeRuntimeFile(package, name, bytes, why);
  if (taken != RuntimeFile::Checked) return taken;
  platform::UniqueFd mem(memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // Seals are added only after the write, since F_SEAL_WRITE would forbid it. F_SEAL_SEAL then
  // stops any seal from being removed or added, so the read-back that follows sees bytes that can
  // no longer change.
  if (!mem || !WriteAll(mem.get(), bytes) ||
      fcntl(mem.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    why = name + " cannot be put into a sealed in-memory file";
    return RuntimeFile::Refused;
  }
  std::string readBack;
  if (!ReadAllFrom(mem.get(), readBack)) {
    why = name + " cannot be read back from memory";
    return RuntimeFile::Refused;
  }
  const RuntimeFile checked = CheckAgain(readBack, Sha256Hex(bytes), "the in-memory " + name, why);
  // The descriptor moves to the caller only when checked. On refusal `mem` closes it here.
  if (checked == RuntimeFile::Checked) fd = std::move(mem);
  return checked;
}

}  // namespace package
