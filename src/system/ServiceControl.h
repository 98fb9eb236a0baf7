// The maker's services that hold the product's files open while it is installed over.
// On Linux such a service is a systemd unit of the same name, stopped through systemctl.
#pragma once
#include <string>

namespace FuntionImpl {

// The unit a product's installation must stop, by the record's Software_id; empty when
// there is none.
std::string ProductServiceName(int softwareId);

// Stops the product's service before an install. 0 stopped, not running or nothing to
// stop; 1 the service manager cannot be reached (no systemd, or no systemctl); 2 no such
// unit; 3 its state cannot be read; 4 the stop was refused.
int StopProductService(int softwareId);

}  // namespace FuntionImpl
