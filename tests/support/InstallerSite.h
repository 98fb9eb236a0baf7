// A maker's site for whole installations by the built program: the simulator answers the
// download information and hosts a signed test installer, which the native test
// installer stands in for wine to run. Pack() gives the vxpack arguments of a copy of the
// program that installs from it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "MakerSim.h"

namespace testutil {

class InstallerSite {
 public:
  InstallerSite();
  InstallerSite(const InstallerSite&) = delete;
  InstallerSite& operator=(const InstallerSite&) = delete;

  // False with the reason in Error().
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }
  MakerSim& Sim() { return sim_; }
  const std::vector<std::string>& Pack() const { return pack_; }
  // The product's program, a name of this site's own: a product another test started may
  // still be running, and a running product with the same name would refuse the install.
  const std::string& ProductName() const { return productName_; }
  // Where the installer is served.
  static const char kInstallerPath[];

 private:
  MakerSim sim_;
  std::vector<std::string> pack_;
  std::string productName_;
  std::string error_;
};

}  // namespace testutil
