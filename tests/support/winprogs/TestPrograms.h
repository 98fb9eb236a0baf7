// The test installer and test product (test_installer.c, test_product.c): where the
// build put them, the control files that steer an installer copy, the records both
// write, and signed copies of the Windows installer.
//
// The installer takes /VERYSILENT /SP- /NORESTART /DIR=<folder> /LANG=<code> /LOG=<file>
// /sptrack <value>, writes the product (carried inside it) to <folder>/<product name>,
// and records its command line beside itself. Control files sit beside the copy that runs,
// so that every test steers its own copy.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "PeFixture.h"

namespace winprogs {

// The product's file name the installer writes unless told otherwise.
constexpr const char* kProductName = VX_TEST_PRODUCT_NAME;

// Built programs (absolute paths). The Windows ones are empty when the build found no
// MinGW-w64 cross compiler; the Windows installer is unsigned (see Signer).
inline std::string NativeInstaller() { return VX_NATIVE_INSTALLER; }
inline std::string NativeProduct() { return VX_NATIVE_PRODUCT; }
inline std::string WindowsInstaller() { return VX_WIN_INSTALLER_EXE; }
inline std::string WindowsProduct() { return VX_WIN_PRODUCT_EXE; }
// The product built as a 32-bit Windows program (PE32, i686); empty without the i686
// cross compiler.
inline std::string Windows32Product() { return VX_WIN32_PRODUCT_EXE; }

// The starters for Windows programs the build made beside the program (empty without
// the cross compiler); the program looks for them in its own folder.
inline std::string Starter64() { return VX_WINSTART64_EXE; }
inline std::string Starter32() { return VX_WINSTART32_EXE; }
// Copies the starters that were built into `folder` (the program's folder of a test).
bool CopyStarters(const std::string& folder);

// Copies a program to `to` with mode 0755; false on failure.
bool CopyProgram(const std::string& from, const std::string& to);

// Steering an installer copy at `installer` (control files beside it).
// The product's path below /DIR, which may name sub-folders.
void SetProductName(const std::string& installer, const std::string& relativePath);
// Exit with `code` before installing.
void MakeFail(const std::string& installer, int code);
// Sleep `seconds` before installing.
void MakeHang(const std::string& installer, int seconds = 3600);

// What the installer copy recorded about its last start: the whole command line (on
// Windows as GetCommandLineW gave it) and the arguments after the program.
std::string RecordedCommandLine(const std::string& installer);
std::vector<std::string> RecordedArgs(const std::string& installer);
// Whether it recorded a start at all.
bool InstallerStarted(const std::string& installer);

// One start of the product, as it recorded it in <product>.started.txt.
struct StartRecord {
  std::string pid, exe, cwd, cmdline;
  std::string registry;  // the value ReadRegistryValue named, as the product read it
  std::vector<std::string> args;
};
std::vector<StartRecord> StartRecords(const std::string& product);
// Makes the Windows product read a text value of its registry at each start ("HKLM" or
// "HKCU", the key, the value's name; through the 32-bit view) into its record.
void ReadRegistryValue(const std::string& product, const std::string& hive, const std::string& key,
                       const std::string& name);
// Makes the product sleep after recording its start, so that it can be found running;
// HangingMarker(product) appears (holding its process id) once the record is complete.
void MakeProductHang(const std::string& product, int seconds = 3600);
inline std::string HangingMarker(const std::string& product) { return product + ".hanging"; }

// A throwaway certificate authority and a code-signing identity under it (files in a
// temporary folder of their own), for signed copies of test installers.
class Signer {
 public:
  Signer();
  bool Ok() const { return ok_; }
  // Signs `in` into a new file `out` (osslsigncode, SHA-256); false with its output in *log.
  bool SignCopy(const std::string& in, const std::string& out, std::string* log = nullptr) const;
  // The root to trust for the signatures (PEM text, and the same as a file).
  const std::string& CaPem() const { return ca_.certPem; }
  const std::string& CaPath() const { return ca_.certPath; }
  // The signing key's SHA-256, the value a deployment pins as its publisher's key.
  std::string PublisherKey() const;

 private:
  bool ok_ = false;
  pefixture::Identity ca_, signer_;
};

}  // namespace winprogs
