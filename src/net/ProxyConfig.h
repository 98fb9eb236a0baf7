// The user's proxy settings, written to the diagnostic log: the desktop's when they name a
// proxy or an automatic configuration (every transfer then takes its route from them,
// http/DesktopProxy.h), else the environment's.
#pragma once

namespace net {

// Logs " Get proxy: ", then the automatic-configuration address (" Proxy info1: "), the
// proxy list (" Proxy info2: ") and the bypass list (" Proxy info3: ") when present.
// Each address shows "***" in place of its user information (http::WithoutUserInfo).
// Returns the number of the last one present, 0 when none is.
int GetIEProxyConfig();

}  // namespace net
