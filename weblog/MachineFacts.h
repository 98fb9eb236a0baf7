// The machine's stable identifiers that reports carry: the client id of GA4 hits (the
// system volume's serial and the MAC address) and the machine uid of analytics
// envelopes (MD5 of the baseboard serial and the volume serial). Each part is empty when
// it cannot be read; no report is held back for that.
#pragma once
#include <string>

namespace weblog::machine {

// The root filesystem's id as upper-case hexadecimal without leading zeros.
std::string VolumeSerial();

// The MAC address of the interface of the default route, else of the first physical
// Ethernet or wireless interface: twelve upper-case hexadecimal digits.
std::string MacAddress();
// The same decision over a sysfs-like tree and a routing table text (the contents of
// /proc/net/route), for tests.
std::string MacAddressFrom(const std::string& netClassDir, const std::string& routeText);

// VolumeSerial() followed by MacAddress().
std::string ClientId();

// The baseboard's serial number; empty when the system does not show it.
std::string BoardSerial();

// Lower-case hexadecimal MD5 of the board serial followed by the volume serial; empty
// unless both were read.
std::string MachineUid();
std::string Md5Hex(const std::string& data);

// A fresh GUID as "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X" (36 characters);
// empty when no random bytes can be had.
std::string NewGuidText();

// The run identifier of analytics envelopes: one fresh GUID per process as 32
// hexadecimal digits (the third field in lower case); empty when none can be made.
std::string RunIdentifier();

// The system's name (PRETTY_NAME of os-release, else NAME, else "Linux") followed by
// " x64" on a 64-bit x86 or Itanium machine, else " x32".
std::string OsVersionText();
std::string OsVersionTextFrom(const std::string& osReleaseText, const std::string& machine);

// Where the machine is, from the geolocation service's CSV answer.
struct Location {
  std::string ip, country, city;
};
// One answer "success,country,code,region,region name,city,...,ip": the second field,
// the sixth and the last (an IPv4 or IPv6 address). An answer of any other shape gives
// false and leaves `out` untouched.
bool ParseLocationCsv(const std::string& answer, Location& out);

}  // namespace weblog::machine
