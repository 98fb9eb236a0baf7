#include "net/ProxyConfig.h"

#include <cstdlib>
#include <string>

#include "http/DesktopProxy.h"
#include "http/UserInfo.h"
#include "log/DiagnosticLog.h"

namespace net {

namespace {

// The environment's form of the user's proxy settings; the lower-case name wins, as
// libcurl reads them.
std::string Env(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (!v || !*v) v = upper ? std::getenv(upper) : nullptr;
  return v ? std::string(v) : std::string();
}

// The desktop's settings when they choose the routes: the PAC address (" WPAD" when the
// configuration is automatic without one), the proxies per scheme, the hosts that go
// direct.
int LogDesktopSettings(const http::DesktopProxySettings& s) {
  int result = 0;
  if (s.mode == "auto") {
    LOG(INFO) << " Proxy info1: " << (s.autoConfigUrl.empty() ? std::string("WPAD") : http::WithoutUserInfo(s.autoConfigUrl));
    result = 1;
  }
  std::string proxies;
  for (const std::string& p : s.proxies) proxies += (proxies.empty() ? "" : ";") + http::WithoutUserInfo(p);
  if (!proxies.empty()) {
    LOG(INFO) << " Proxy info2: " << proxies;
    result = 2;
  }
  std::string bypass;
  for (const std::string& h : s.bypass) bypass += (bypass.empty() ? "" : ";") + http::WithoutUserInfo(h);
  if (!bypass.empty()) {
    LOG(INFO) << " Proxy info3: " << bypass;
    result = 3;
  }
  return result;
}

}  // namespace

// Every address is logged without its user name and password; libcurl still reads them
// from the environment and uses them.
int GetIEProxyConfig() {
  // Reading the settings cannot fail: the call succeeds with no error code.
  LOG(INFO) << " Get proxy: " << 1 << ", " << 0;
  const http::DesktopProxySettings desktop = http::ReadDesktopProxySettings();
  if (desktop.Decides()) return LogDesktopSettings(desktop);
  int result = 0;
  std::string autoConfig = Env("auto_proxy", "AUTO_PROXY");
  if (!autoConfig.empty()) {
    LOG(INFO) << " Proxy info1: " << http::WithoutUserInfo(autoConfig);
    result = 1;
  }
  std::string proxies;
  for (const auto& p : {std::make_pair("http=", Env("http_proxy", nullptr)),
                        std::make_pair("https=", Env("https_proxy", "HTTPS_PROXY")),
                        std::make_pair("", Env("all_proxy", "ALL_PROXY"))}) {
    if (p.second.empty()) continue;
    if (!proxies.empty()) proxies += ";";
    proxies += p.first + http::WithoutUserInfo(p.second);
  }
  if (!proxies.empty()) {
    LOG(INFO) << " Proxy info2: " << proxies;
    result = 2;
  }
  std::string bypass = Env("no_proxy", "NO_PROXY");
  if (!bypass.empty()) {
    LOG(INFO) << " Proxy info3: " << http::WithoutUserInfoInList(bypass);
    result = 3;
  }
  return result;
}

}  // namespace net
