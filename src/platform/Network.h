// Whether the machine has a working network connection.
#pragma once

namespace platform {

// True when a non-loopback interface is up and running and has an address.
bool IsNetworkAlive();

// Seam for tests of the supervisor: -1 asks the system (default), 0 or 1 force the answer.
void OverrideNetworkAlive(int answer);

}  // namespace platform
