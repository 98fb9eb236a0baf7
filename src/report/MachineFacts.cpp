/*
 * Derives machine identifiers from the root file system's id, a network interface's hardware
 * address and the board serial. ClientId joins the file system id and the MAC text. MachineUid
 * hashes the board serial with the file system id and needs both. The MAC comes from the
 * default-route interface when that has a usable address, else from the first physical
 * Ethernet-type interface by name. Each step reads bounded amounts from sysfs, procfs or statvfs
 * and gives an empty string rather than failing.
 */
#include "report/MachineFacts.h"

#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/Owned.h"
#include "platform/Paths.h"

namespace machine {

namespace {

// Reads at most `max` bytes: sysfs and procfs files are small, and nothing here may
// grow with what it reads.
std::string ReadSmall(const std::string& path, size_t max = 4096) {
  platform::OwnedFile f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::string();
  std::string text(max, '\0');
  size_t n = std::fread(&text[0], 1, max, f.get());
  // The buffer is sized to max and shrunk to the bytes actually read, so a short or unreadable
  // file gives a short or empty string.
  text.resize(n);
  return text;
}

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// An interface name as the kernel makes them; anything else is not looked up.
bool PlainName(const std::string& name) {
  // Rejecting '/', "." and ".." keeps the joined path one level under dir; longer names than 15
  // bytes are refused.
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
    // Colons are skipped wherever they stand, and any other non-hex byte rejects the text. For
    // example, "02:42:ac:11:00:02" gives "0242AC110002".
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Twelve hex digits make six bytes; the all-zero address is refused.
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
    // Lines with fewer than four fields are skipped.
    if (!(fields >> name >> destination >> gateway >> flags)) continue;
    // Flags are hexadecimal, and bit value 1 is RTF_UP; the first up route to destination 00000000
    // wins.
    unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && (f & 1)) return name;
  }
  return std::string();
}

}  // namespace

std::string VolumeSerial() {
  struct statvfs st;
  // On failure or a zero id the text is empty, and ClientId then rests on the MAC alone.
  if (statvfs("/", &st) != 0 || st.f_fsid == 0) return std::string();
  char text[32];
  // Uppercase hex without leading zeros: id 0x1a2b gives "1A2B".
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
  // readdir order is unspecified, and sorting makes the fallback pick the same interface on every
  // run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (!PlainName(name)) continue;
    // Type 1 is ARPHRD_ETHER, which wireless interfaces report too.
    if (Trim(ReadSmall(dir + "/" + name + "/type", 32)) != "1") continue;
    char target[512];
    // Entries here are links into the device tree, and one byte is kept for the terminator. When
    // readlink fails, the interface is still tried.
    ssize_t n = readlink((dir + "/" + name).c_str(), target, sizeof(target) - 1);
    if (n > 0) {
      target[n] = '\0';
      if (std::string(target).find("/virtual/") != std::string::npos) continue;
    }
    std::string mac = InterfaceMac(dir, name);
    if (!mac.empty()) return mac;
  }
  return std::string();
}

std::string MacAddress() { return MacAddressFrom("/sys/class/net", ReadSmall("/proc/net/route", 65536)); }

// Either part may be empty, so the result can be one part alone or empty.
std::string ClientId() { return VolumeSerial() + MacAddress(); }

std::string BoardSerial() {
  std::string serial = Trim(ReadSmall("/sys/class/dmi/id/board_serial", 128));
  // ReadSmall gives at most 128 bytes, and the serial keeps at most 127 of them.
  if (serial.size() > 127) serial.resize(127);
  return serial;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High nibble first, in lowercase: byte 0x3f gives "3f", so an MD5 digest gives 32 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string MachineUid() {
  std::string board = BoardSerial(), volume = VolumeSerial();
  if (board.empty() || volume.empty()) return std::string();
  // The board serial comes first, then the file system id, hashed as one text.
  return Md5Hex(board + volume);
}

}  // namespace machine
