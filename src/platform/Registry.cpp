/*
 * Keeps each hive as a text file of "[key]" sections and "name=type:data" lines. Every call parses
 * the whole file into a map and, for a change, writes the whole map back. Readers take a shared
 * flock on the hive's lock file and load. Writers go through Modify, which takes the exclusive
 * flock, loads, lets a callback change the map, and writes atomically only when the callback
 * agrees. Lookups use AsciiLower forms, while the spelling first stored is kept for writing.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/Owned.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace platform {

namespace {

// Names and texts may hold any byte; those that would break the line format are
// written as %XX.
std::string Escape(const std::string& s) {
  // Example: '=' is 0x3D, so it becomes '%' followed by hex[3] and hex[13], that is "%3D". A line
  // break, which would split the line, becomes "%0A".
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '%' || c == '=' || c == '[' || c == ']' || c == ';') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Fails on a '%' without two hex digits after it, as in a trailing "%4". Parse then drops the
// whole line rather than keep a half-read name.
bool Unescape(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

struct KeyData {
  std::string name;                                            // as first written
  std::map<std::string, std::pair<std::string, RegValue>> values;  // lower name -> (name, value)
};

using HiveData = std::map<std::string, KeyData>;  // lower canonical key -> key

// Registers every prefix of the path, so "A\B\C" also yields the keys "a" and "a\b". A prefix that
// is already present keeps its first spelling.
void AddKeyWithParents(HiveData& hive, const std::string& canonical) {
  size_t pos = 0;
  for (;;) {
    size_t next = canonical.find('\\', pos);
    std::string prefix = next == std::string::npos ? canonical : canonical.substr(0, next);
    KeyData& k = hive[AsciiLower(prefix)];
    if (k.name.empty()) k.name = prefix;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
}

// A malformed section header clears the current key, so its value lines are dropped until the next
// valid header. A value line with an unknown type, a bad escape or a bad number is skipped on its
// own. A repeated name replaces the earlier entry.
HiveData Parse(const std::string& text) {
  HiveData hive;
  KeyData* current = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      current = nullptr;
      if (line.back() != ']') continue;
      std::string key;
      if (!Unescape(line.substr(1, line.size() - 2), key)) continue;
      key = Registry::CanonicalKey(key);
      if (key.empty()) continue;
      AddKeyWithParents(hive, key);
      current = &hive[AsciiLower(key)];
      continue;
    }
    if (!current) continue;
    size_t eq = line.find('=');
    // Looking for ':' only after '=' lets the data itself hold colons. For example, "Path=sz:C:\x"
    // gives the type "sz" and the data "C:\x".
    size_t colon = eq == std::string::npos ? eq : line.find(':', eq);
    if (colon == std::string::npos) continue;
    std::string name, data;
    if (!Unescape(line.substr(0, eq), name) || !Unescape(line.substr(colon + 1), data)) continue;
    std::string type = line.substr(eq + 1, colon - eq - 1);
    RegValue v;
    if (type == "sz") {
      v.type = RegType::String;
      v.text = data;
    } else if (type == "expand_sz") {
      v.type = RegType::ExpandString;
      v.text = data;
    } else if (type == "dword") {
      char* end = nullptr;
      unsigned long n = std::strtoul(data.c_str(), &end, 10);
      // Only whole decimal text is accepted: "", "12x" and 4294967296 are all rejected.
      if (data.empty() || *end != '\0' || n > 0xffffffffUL) continue;
      v.type = RegType::Dword;
      v.dword = static_cast<uint32_t>(n);
    } else {
      continue;
    }
    current->values[AsciiLower(name)] = {name, v};
  }
  return hive;
}

std::string Serialize(const HiveData& hive) {
  // Sections come out in the order of their lower-case keys, so a parent precedes its children.
  // Keys without values are written too, so an empty created key survives the next load.
  std::string out = "; Vexlor registry hive\n";
  for (const auto& k : hive) {
    out += "[" + Escape(k.second.name) + "]\n";
    for (const auto& v : k.second.values) {
      const RegValue& r = v.second.second;
      out += Escape(v.second.first) + "=";
      switch (r.type) {
        case RegType::String: out += "sz:" + Escape(r.text); break;
        case RegType::ExpandString: out += "expand_sz:" + Escape(r.text); break;
        case RegType::Dword: out += "dword:" + std::to_string(r.dword); break;
      }
      out += '\n';
    }
  }
  return out;
}

// An flock on "<hive>.lock", released when the object goes.
class HiveLock {
 public:
  // The folder is created first because the lock file sits beside the hive. A failed open or flock
  // leaves Held() false; EINTR only retries.
  HiveLock(const std::string& hivePath, bool exclusive) {
    size_t slash = hivePath.rfind('/');
    if (slash != std::string::npos) CreateDirectories(hivePath.substr(0, slash));
    fd_.reset(open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) return;
    while (flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        fd_.reset();
        return;
      }
    }
  }
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// A hive that does not exist yet reads as empty; one that exists but cannot be read
// (permissions, I/O) is a failure, so that no change is ever written over it.
bool TryLoad(const std::string& path, HiveData& data) {
  std::string text;
  if (!ReadFile(path, text)) {
    data = HiveData();
    // Relies on errno as left by the failed ReadFile: only a missing file counts as success, with
    // an empty hive.
    return errno == ENOENT;
  }
  data = Parse(text);
  return true;
}

HiveData Load(const std::string& path) {
  HiveData data;
  TryLoad(path, data);
  return data;
}

// Runs `change` on the hive under the exclusive lock and writes the result when it
// says so.
bool Modify(Hive hive, const std::function<bool(HiveData&)>& change) {
  std::string path = Registry::HivePath(hive);
  HiveLock lock(path, true);
  if (!lock.Held()) return false;
  HiveData data;
  // The load happens after the lock is taken, so no other writer's change can land between this
  // read and this write.
  if (!TryLoad(path, data)) return false;
  if (!change(data)) return false;
  return WriteFileAtomic(path, Serialize(data));
}

std::mutex& OverrideMutex() {
  static std::mutex m;
  return m;
}
std::string& OverrideDir() {
  static std::string dir;
  return dir;
}

}  // namespace

std::string Registry::OverriddenFolder() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  return OverrideDir();
}

void Registry::OverrideFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  OverrideDir() = folder;
}

std::string Registry::HivePath(Hive hive) {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (!OverrideDir().empty())
      return OverrideDir() + (hive == Hive::LocalMachine ? "/machine.reg" : "/user.reg");
  }
  std::string dir;
  if (hive == Hive::LocalMachine) {
    if (geteuid() == 0) {
      dir = "/var/lib/vexlor";
    } else {
      dir = EnvText("XDG_STATE_HOME");
      if (dir.empty()) dir = HomeFolder() + "/.local/state";
      dir += "/vexlor";
    }
    return dir + "/machine.reg";
  }
  dir = EnvText("XDG_CONFIG_HOME");
  if (dir.empty()) dir = HomeFolder() + "/.config";
  return dir + "/vexlor/user.reg";
}

// Splits on both separators and drops empty parts. "/Software//App\" becomes "Software\App", and
// "\/" becomes empty, which every caller here rejects.
std::string Registry::CanonicalKey(const std::string& key) {
  std::string out, part;
  for (size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '\\' || key[i] == '/') {
      if (!part.empty()) {
        if (!out.empty()) out += '\\';
        out += part;
        part.clear();
      }
    } else {
      part += key[i];
    }
  }
  return out;
}

bool Registry::KeyExists(Hive hive, const std::string& key) {
  std::string canonical = CanonicalKey(key);
  if (canonical.empty()) return false;
  std::string path = HivePath(hive);
  HiveLock lock(path, false);
  HiveData data = Load(path);
  return data.count(AsciiLower(canonical)) != 0;
}

bool Registry::CreateKey(Hive hive, const std::string& key) {
  std::string canonical = CanonicalKey(key);
  if (canonical.empty()) return false;
  // The read-only check avoids the exclusive lock and a rewrite when the key is already there. If
  // another process adds the key in between, AddKeyWithParents leaves it as it is.
  if (KeyExists(hive, canonical)) return true;
  return Modify(hive, [&](HiveData& data) {
    AddKeyWithParents(data, canonical);
    return true;
  });
}

bool Registry::GetValue(Hive hive, const std::string& key, const std::string& name, RegValue& out) {
  std::string canonical = CanonicalKey(key);
  if (canonical.empty()) return false;
  std::string path = HivePath(hive);
  HiveLock lock(path, false);
  HiveData data = Load(path);
  auto k = data.find(AsciiLower(canonical));
  if (k == data.end()) return false;
  auto v = k->second.values.find(AsciiLower(name));
  if (v == k->second.values.end()) return false;
  out = v->second.second;
  return true;
}

bool Registry::GetString(Hive hive, const std::string& key, const std::string& name,
                         std::string& out) {
  RegValue v;
  if (!GetValue(hive, key, name, v) || v.type == RegType::Dword) return false;
  out = v.text;
  return true;
}

bool Registry::SetValue(Hive hive, const std::string& key, const std::string& name,
                        const RegValue& value) {
  // The change never declines, so the value is written, and its key and parents created, whenever
  // the hive can be locked, read and saved.
  return Update(hive, key, name, [&](const RegValue*, RegValue& next) {
    next = value;
    return true;
  });
}

bool Registry::SetString(Hive hive, const std::string& key, const std::string& name,
                         const std::string& text) {
  RegValue v;
  v.type = RegType::String;
  v.text = text;
  return SetValue(hive, key, name, v);
}

bool Registry::DeleteValue(Hive hive, const std::string& key, const std::string& name) {
  std::string canonical = CanonicalKey(key);
  if (canonical.empty()) return false;
  return Modify(hive, [&](HiveData& data) {
    auto k = data.find(AsciiLower(canonical));
    // Returns false when the key or the value is missing, so Modify writes nothing. The key itself
    // stays even when its last value goes.
    return k != data.end() && k->second.values.erase(AsciiLower(name)) != 0;
  });
}

bool Registry::Update(Hive hive, const std::string& key, const std::string& name,
                      const std::function<bool(const RegValue*, RegValue&)>& change) {
  std::string canonical = CanonicalKey(key);
  if (canonical.empty()) return false;
  return Modify(hive, [&](HiveData& data) {
    // The key is added to the map before change is asked. If change declines, nothing is written,
    // so the file keeps its old content.
    AddKeyWithParents(data, canonical);
    KeyData& k = data[AsciiLower(canonical)];
    auto v = k.values.find(AsciiLower(name));
    // A missing value starts as a default RegValue, an empty String with a dword of 0, so change
    // may fill only the fields it cares about.
    RegValue next;
    if (v != k.values.end()) next = v->second.second;
    if (!change(v == k.values.end() ? nullptr : &v->second.second, next)) return false;
    // A value keeps the spelling of its first writer, as on Windows.
    std::string shown = v == k.values.end() ? name : v->second.first;
    k.values[AsciiLower(name)] = {shown, next};
    return true;
  });
}

}  // namespace platform
