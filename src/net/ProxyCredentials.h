// Proxy credentials the user typed when the proxy refused those of its address or of the
// desktop's settings. They live in memory only, in this process-wide slot, for as long as
// the attempt that asked for them runs: every transfer (CLibcurlTool::Perform) hands them
// to its proxy while they are set, and nothing writes them anywhere else.
#pragma once
#include <curl/curl.h>

#include <string>

namespace net {

// A user name and password whose bytes are wiped when it goes.
struct ProxyCredentials {
  std::string user;
  std::string password;
  ProxyCredentials() = default;
  ProxyCredentials(const ProxyCredentials& other);
  ProxyCredentials& operator=(const ProxyCredentials& other);
  ~ProxyCredentials() { Wipe(); }
  void Wipe();
  bool Empty() const { return user.empty() && password.empty(); }
};

// Wipes the bytes of a text, then empties it.
void WipeText(std::string& text);

// Every transfer from now on offers these to its proxy.
void SetTypedProxyCredentials(const ProxyCredentials& credentials);
// Forgets them (their bytes are wiped).
void ClearTypedProxyCredentials();
bool HasTypedProxyCredentials();

// Gives the transfer on `curl` the typed credentials for the proxy `proxy` (the desktop's
// choice, else the environment's; empty: the transfer has no proxy and nothing is set).
// The proxy is set again without any user information of its own, which libcurl would
// otherwise prefer. Does nothing while no credentials are set.
CURLcode ApplyTypedProxyCredentials(CURL* curl, const std::string& proxy);

// `address` without the user information of its authority ("http://u:p@h:3128" gives
// "http://h:3128", "u:p@h:3128" gives "h:3128").
std::string ProxyWithoutUserInfo(const std::string& address);

}  // namespace net
