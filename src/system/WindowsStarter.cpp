/*
 * Finds, feeds and reads the starter that launches Windows programs under the runner with an exact
 * command line. StarterFor picks a starter file by PE machine kind and prefers the copy carried in
 * the package. StarterArgs encodes the program and line as hexadecimal text for the starter to
 * decode. StarterFailure reads back the exit codes shared through winstart_codes.h.
 */
#include "system/WindowsStarter.h"

#include "log/DiagnosticLog.h"
#include "package/RuntimeFiles.h"
#include "package/SkinPackage.h"
#include "platform/Paths.h"
#include "system/winstart/winstart_codes.h"

namespace FuntionImpl {

namespace {

// Each byte becomes two lowercase digits, high nibble first: "A\n" (0x41, 0x0a) becomes "410a". An
// empty text gives an empty argument, which the starter's decode turns into
// VX_WINSTART_BAD_ARGUMENTS.
std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

const char* StarterFileName(PeMachine machine) {
  // Every kind other than I386 gets the 64-bit starter, None, Arm64 and Other included.
  return machine == PeMachine::I386 ? "vxwinstart32.exe" : "vxwinstart64.exe";
}

std::string StarterFor(PeMachine machine, const std::string& privateFolder) {
  const char* name = StarterFileName(machine);
  std::string path, why;
  switch (package::BringOutToFolder(package::SkinPackage::Process(), name, privateFolder, path, why)) {
    case package::RuntimeFile::Checked:
      return path;
    // A refused carried starter yields empty without trying the one beside the program; only
    // Absent falls through to that.
    case package::RuntimeFile::Refused:
      LOG(INFO) << " The carried starter " << name << " is refused: " << why;
      return std::string();
    case package::RuntimeFile::Absent:
      break;
  }
  path = platform::ProgramDir() + name;
  return platform::FileExists(path) ? path : std::string();
}

std::vector<std::string> StarterArgs(const std::string& program, const std::string& commandLine) {
  return {Hex(program), Hex(commandLine)};
}

const char* StarterFailure(int exitCode) {
  switch (exitCode) {
    case VX_WINSTART_BAD_ARGUMENTS:
      return "the starter was handed no program and command line it could read";
    case VX_WINSTART_START_FAILED:
      return "the starter could not start the program (CreateProcessW or its job failed)";
    // Any other code is taken as the program's own.
    default:
      return nullptr;
  }
}

}  // namespace FuntionImpl
