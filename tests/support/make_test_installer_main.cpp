// make_test_installer: writes a signed test installer for the demo and for trying the
// program by hand, with the throwaway certificate authority that signed it.
//
//   make_test_installer OUT-FOLDER [SECTION-MiB]
//   make_test_installer OUT-FOLDER --sign PROGRAM
//
// OUT-FOLDER/VexlorScreenRecorder_setup.exe  a PE image of about SECTION-MiB (default
//                                            20), or a copy of the Windows PROGRAM,
//                                            signed by osslsigncode
// OUT-FOLDER/signing-ca.pem                  the root to trust for its signature
// OUT-FOLDER/signing-cert.pem                the certificate that signed it (its public
//                                            key is the publisher's key to pin)
#include <cstdlib>
#include <iostream>
#include <string>

#include "PeFixture.h"
#include "TestUtil.h"
#include "platform/Paths.h"

int main(int argc, char** argv) {
  const bool signProgram = argc == 4 && std::string(argv[2]) == "--sign";
  if (argc < 2 || argc > 4 || (argc == 4 && !signProgram)) {
    std::cerr << "usage: make_test_installer OUT-FOLDER [SECTION-MiB]\n"
                 "       make_test_installer OUT-FOLDER --sign PROGRAM\n";
    return 2;
  }
  std::string out = argv[1];
  long mib = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 20;
  if (!signProgram && (mib < 1 || mib > 2048)) {
    std::cerr << "make_test_installer: SECTION-MiB must be 1 to 2048\n";
    return 2;
  }
  if (!platform::CreateDirectories(out)) {
    std::cerr << "make_test_installer: cannot create " << out << "\n";
    return 1;
  }
  pefixture::Identity ca, signer;
  const long day = 86400;
  if (!pefixture::MakeIdentity(out, "Vexlor Demo Root", pefixture::Usage::kCa, nullptr, -day,
                               365 * day, ca) ||
      !pefixture::MakeIdentity(out, "Vexlor Demo Code Signing", pefixture::Usage::kCodeSigning,
                               &ca, -day, 365 * day, signer)) {
    std::cerr << "make_test_installer: cannot make the certificates\n";
    return 1;
  }
  std::string unsignedPath = out + "/unsigned.exe";
  if (signProgram) {
    std::string program = testutil::ReadAll(argv[3]);
    if (program.empty()) {
      std::cerr << "make_test_installer: cannot read " << argv[3] << "\n";
      return 1;
    }
    testutil::WriteAll(unsignedPath, program);
  } else {
    testutil::WriteAll(unsignedPath, pefixture::MinimalPe(static_cast<size_t>(mib) << 20));
  }
  std::string log;
  if (!pefixture::Sign(unsignedPath, out + "/VexlorScreenRecorder_setup.exe", signer, "sha256",
                       nullptr, 0, &log)) {
    std::cerr << "make_test_installer: signing failed\n" << log;
    return 1;
  }
  std::remove(unsignedPath.c_str());
  testutil::WriteAll(out + "/signing-ca.pem", ca.certPem);
  testutil::WriteAll(out + "/signing-cert.pem", signer.certPem);
  return 0;
}
