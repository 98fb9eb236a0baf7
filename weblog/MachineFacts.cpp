#include "weblog/MachineFacts.h"

#include <openssl/evp.h>
#include <arpa/inet.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/OsRelease.h"
#include "platform/Owned.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace weblog::machine {

namespace {

// Reads at most `max` bytes: sysfs and procfs files are small, and nothing here may
// grow with what it reads.
std::string ReadSmall(const std::string& path, size_t max = 4096) {
  platform::OwnedFile f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::string();
  std::string text(max, '\0');
  size_t n = std::fread(&text[0], 1, max, f.get());
  text.resize(n);
  return text;
}

using platform::Trim;

// An interface name as the kernel makes them; anything else is not looked up.
bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos;
}

// "aa:bb:cc:dd:ee:ff" as "AABBCCDDEEFF"; empty unless six bytes, not all zero.
std::string MacText(const std::string& address) {
  std::string hex;
  std::string text = Trim(address);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (hex.size() != 12 || hex == "000000000000") return std::string();
  return hex;
}

std::string InterfaceMac(const std::string& dir, const std::string& name) {
  if (!PlainName(name)) return std::string();
  return MacText(ReadSmall(dir + "/" + name + "/address", 64));
}

// The interface of the default route (destination 0, flag RTF_UP) in /proc/net/route.
std::string DefaultRouteInterface(const std::string& routeText) {
  std::istringstream in(routeText);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags;
    if (!(fields >> name >> destination >> gateway >> flags)) continue;
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && (f & 1)) return name;
  }
  return std::string();
}

}  // namespace

std::string VolumeSerial() {
  struct statvfs st;
  if (statvfs("/", &st) != 0 || st.f_fsid == 0) return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%lX", static_cast<unsigned long>(st.f_fsid));
  return text;
}

std::string MacAddressFrom(const std::string& dir, const std::string& routeText) {
  std::string routed = DefaultRouteInterface(routeText);
  if (!routed.empty()) {
    std::string mac = InterfaceMac(dir, routed);
    if (!mac.empty()) return mac;
  }
  // No usable route: the first physical Ethernet or wireless interface (ARPHRD_ETHER;
  // virtual ones - bridges, veth, tunnels - live under /sys/devices/virtual).
  std::vector<std::string> names;
  if (platform::OwnedDir d{opendir(dir.c_str())}) {
    while (dirent* e = readdir(d.get())) names.push_back(e->d_name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (!PlainName(name)) continue;
    if (Trim(ReadSmall(dir + "/" + name + "/type", 32)) != "1") continue;
    char target[512];
    ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof(target) - 1);
    if (n > 0) {
      target[n] = '\0';
      std::string device(target);
      // Nor a Bluetooth network (its device lies under a Bluetooth adapter).
      if (device.find("/virtual/") != std::string::npos ||
          device.find("bluetooth") != std::string::npos)
        continue;
    }
    std::string mac = InterfaceMac(dir, name);
    if (!mac.empty()) return mac;
  }
  return std::string();
}

std::string MacAddress() { return MacAddressFrom("/sys/class/net", ReadSmall("/proc/net/route", 65536)); }

std::string ClientId() { return VolumeSerial() + MacAddress(); }

// Without blanks, CR and LF anywhere, at most 127 characters.
static std::string SerialText(const std::string& raw) {
  std::string serial;
  for (char c : raw)
    if (c != ' ' && c != '\r' && c != '\n' && c != '\t') serial += c;
  if (serial.size() > 127) serial.resize(127);
  return serial;
}

// The board's serial when the system shows it (often to root only), else the machine id
// that systemd keeps for the installed system.
std::string BoardSerial() {
  std::string serial = SerialText(ReadSmall("/sys/class/dmi/id/board_serial", 256));
  if (serial.empty()) serial = SerialText(ReadSmall("/etc/machine-id", 256));
  return serial;
}

// The root filesystem's UUID (its name under /dev/disk/by-uuid); where the root is not a
// block device of its own (containers, overlays) the filesystem's id as for VolumeSerial.
static std::string RootFilesystemId() {
  struct stat root;
  if (stat("/", &root) == 0) {
    const std::string dir = "/dev/disk/by-uuid";
    if (platform::OwnedDir d{opendir(dir.c_str())}) {
      while (dirent* e = readdir(d.get())) {
        struct stat dev;
        if (e->d_name[0] != '.' && stat((dir + "/" + e->d_name).c_str(), &dev) == 0 &&
            S_ISBLK(dev.st_mode) && dev.st_rdev == root.st_dev)
          return SerialText(e->d_name);
      }
    }
  }
  return VolumeSerial();
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string MachineUid() {
  std::string board = BoardSerial(), volume = RootFilesystemId();
  if (board.empty() || volume.empty()) return std::string();
  return Md5Hex(board + volume);
}

std::string NewGuidText() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof(b)) != 1) return std::string();
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // a random (version 4) GUID
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return text;
}

std::string RunIdentifier() {
  static const std::string id = [] {
    std::string guid = NewGuidText();
    if (guid.empty()) return guid;
    guid.erase(std::remove(guid.begin(), guid.end(), '-'), guid.end());
    for (size_t i = 12; i < 16; ++i) guid[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(guid[i])));
    return guid;
  }();
  return id;
}

std::string OsVersionTextFrom(const std::string& osReleaseText, const std::string& arch) {
  return platform::OsNameFromOsRelease(osReleaseText) + (arch == "x86_64" || arch == "ia64" ? " x64" : " x32");
}

std::string OsVersionText() {
  utsname u;
  return OsVersionTextFrom(platform::ReadOsRelease(), uname(&u) == 0 ? u.machine : "");
}

// A country or city name longer than this is not a name.
constexpr size_t kMaxField = 128;

bool ParseLocationCsv(const std::string& answer, Location& out) {
  std::string line = answer;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // One line of printable text, at least up to the city, ending in an address.
  if (fields.size() < 7 || fields[0] != "success") return false;
  for (char c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  if (fields[1].size() > kMaxField || fields[5].size() > kMaxField) return false;
  const std::string& ip = fields.back();
  unsigned char addr[16];
  if (ip.size() > 45 || (inet_pton(AF_INET, ip.c_str(), addr) != 1 &&
                         inet_pton(AF_INET6, ip.c_str(), addr) != 1))
    return false;
  out.ip = ip;
  out.country = fields[1];
  out.city = fields[5];
  return true;
}

}  // namespace weblog::machine
