// The desktop's proxy settings and the route they give each address.
//
// The settings are those the desktop's settings panel writes: GSettings
// "org.gnome.system.proxy", which GNOME and the desktops built on it share. They say: no
// proxy; a proxy per scheme with a list of hosts that go direct; or an automatic
// configuration (a PAC address, or WPAD when none is given). While they name a proxy or a
// configuration, GIO's resolver for them (glib-networking) answers for every address and
// nothing else is asked. While they set no proxy (or the machine has no such settings),
// the environment's variables decide, read by libcurl as always.
#pragma once
#include <curl/curl.h>

#include <string>
#include <vector>

namespace http {

struct DesktopProxySettings {
  std::string mode;                  // "none", "manual" or "auto"; empty: no such settings
  std::string autoConfigUrl;         // auto: the PAC address; empty: WPAD
  std::vector<std::string> proxies;  // manual: "http=host:port", "https=...", "socks=..."
  std::vector<std::string> bypass;   // manual: the hosts and networks that go direct
  // The credentials the desktop keeps for its HTTP proxy ("host:port"), whatever the mode;
  // empty unless authentication is on.
  std::string authProxy, authUser, authPassword;

  // The desktop, not the environment, chooses each request's route.
  bool Decides() const { return mode == "manual" || mode == "auto"; }
};

// The settings as the desktop has them now.
DesktopProxySettings ReadDesktopProxySettings();

// The desktop's answer for `url`, in its order ("http://host:port", "socks5://host:port",
// "direct://" for no proxy); empty when the desktop leaves the choice to the environment.
std::vector<std::string> DesktopProxiesFor(const std::string& url);

// `proxy` with the desktop's credentials when it is, without credentials of its own, the
// very HTTP proxy they are kept for (an automatic configuration that names it, or the
// HTTPS proxy of manual settings that is the same one); else `proxy` as it is. No other
// proxy is ever handed them.
std::string WithDesktopCredentials(const std::string& proxy, const DesktopProxySettings& settings);

// Lets libcurl answer a proxy's 407 with the scheme the proxy offers (Basic, Digest, NTLM,
// Negotiate) and the credentials of the proxy address. libcurl then asks once without
// credentials to learn the schemes: one 407 per connection before the authenticated request.
CURLcode AcceptAnyProxyScheme(CURL* curl);

// The transfer on `curl` ended with its proxy's refusal: a 407, or the 401 some proxies
// answer credentials they refuse with (to a CONNECT, or after their 407 in the same
// transfer). The credentials were missing or refused (libcurl has tried what it had).
// Asking again the same way cannot help.
bool ProxyRefused(CURL* curl);
// The status of that refusal as the proxy answered it (407 or 401); 0 when the proxy did
// not refuse the transfer.
long ProxyRefusalStatus(CURL* curl);

// The proxy the environment names for `url` as libcurl reads it ("http_proxy" in lower
// case only, "HTTPS_PROXY" either case, then "all_proxy"); empty when none. no_proxy is not
// looked at: this names the proxy of a transfer known to have gone through one.
std::string EnvironmentProxyFor(const std::string& url);

// The route of one transfer. `Apply` sets the handle's proxy for `url` from the desktop's
// answer: a proxy that has worked in this run comes first, then the first one not known
// to fail, with the desktop's credentials for it (WithDesktopCredentials); "direct://"
// means no proxy, also when the environment names one. When the
// desktop leaves the choice to the environment nothing is set. Either way any scheme the
// proxy offers is accepted (AcceptAnyProxyScheme). `Done` tells the outcome.
class ProxyRoute {
 public:
  CURLcode Apply(CURL* curl, const std::string& url);
  // A proxy that carried an answer is used first from now on; one that could not be
  // reached goes after the others for the rest of the run.
  void Done(CURLcode result);
  // The proxy chosen ("" for none or the environment's), for tests and the log.
  const std::string& Proxy() const { return proxy_; }

 private:
  std::string chosen_;  // as the desktop answered, for what the run learns of it
  std::string proxy_;
};

}  // namespace http
