#include "http/DesktopProxy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "http/GioHandles.h"
#include "http/UrlEscape.h"

namespace http {

namespace {

constexpr const char kSchema[] = "org.gnome.system.proxy";

bool HasSchema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();  // not ours
  if (!source) return false;
  OwnedSchema schema(g_settings_schema_source_lookup(source, id, TRUE));
  return schema != nullptr;
}

std::string Text(GSettings* settings, const char* key) {
  OwnedGText value(g_settings_get_string(settings, key));
  return value ? std::string(value.get()) : std::string();
}

// "scheme=host:port" of a child schema ("http", "https", "socks"); empty without a host.
std::string Proxy(GSettings* settings, const char* child) {
  GOwned<GSettings> c(g_settings_get_child(settings, child));
  if (!c) return std::string();
  const std::string host = Text(c.get(), "host");
  if (host.empty()) return std::string();
  std::string entry = std::string(child) + "=" + host + ":" + std::to_string(g_settings_get_int(c.get(), "port"));
  return entry;
}

// GIO's resolver for the desktop's settings, made once: the one glib-networking registers
// as "gnome". It is made directly, since GIO offers it by default only inside a GNOME
// session, and the settings it reads are the same on every desktop that writes them.
GProxyResolver* DesktopResolver() {
  static GProxyResolver* resolver = [] {
    // Loads GIO's modules, so that the extension is known.
    g_proxy_resolver_get_default();
    GIOExtensionPoint* point = g_io_extension_point_lookup(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
    GIOExtension* gnome = point ? g_io_extension_point_get_extension_by_name(point, "gnome") : nullptr;
    // Kept for the process: requests on any thread use it until the end.
    return gnome ? G_PROXY_RESOLVER(g_object_new(g_io_extension_get_type(gnome), nullptr)) : nullptr;
  }();
  return resolver;
}

// What the run has learnt of proxies: the one that last carried an answer, and those that
// could not be reached.
std::mutex g_mutex;
std::string g_worked;
std::set<std::string> g_failed;

bool Usable(const std::string& proxy) {
  for (const char* scheme : {"direct://", "http://", "https://", "socks4://", "socks4a://", "socks5://"})
    if (proxy.rfind(scheme, 0) == 0) return true;
  return false;
}

std::string Choose(const std::vector<std::string>& answer) {
  std::vector<std::string> usable;
  for (const std::string& p : answer)
    if (Usable(p)) usable.push_back(p);
  if (usable.empty()) return std::string();
  std::lock_guard<std::mutex> lock(g_mutex);
  if (std::find(usable.begin(), usable.end(), g_worked) != usable.end()) return g_worked;
  for (const std::string& p : usable)
    if (!g_failed.count(p)) return p;
  return usable.front();
}

}  // namespace

DesktopProxySettings ReadDesktopProxySettings() {
  DesktopProxySettings s;
  if (!HasSchema(kSchema)) return s;
  GOwned<GSettings> settings(g_settings_new(kSchema));
  s.mode = Text(settings.get(), "mode");
  if (s.mode == "auto") s.autoConfigUrl = Text(settings.get(), "autoconfig-url");
  if (s.mode == "manual") {
    for (const char* child : {"http", "https", "socks"}) {
      const std::string p = Proxy(settings.get(), child);
      if (!p.empty()) s.proxies.push_back(p);
    }
    OwnedGStrv hosts(g_settings_get_strv(settings.get(), "ignore-hosts"));
    for (char** h = hosts.get(); h && *h; ++h) s.bypass.emplace_back(*h);
  }
  GOwned<GSettings> http(s.Decides() ? g_settings_get_child(settings.get(), "http") : nullptr);
  if (http && g_settings_get_boolean(http.get(), "use-authentication")) {
    const std::string proxy = Proxy(settings.get(), "http");  // "http=host:port"
    const std::string user = Text(http.get(), "authentication-user");
    if (!proxy.empty() && !user.empty()) {
      s.authProxy = proxy.substr(std::strlen("http="));
      s.authUser = user;
      s.authPassword = Text(http.get(), "authentication-password");
    }
  }
  return s;
}

namespace {

std::vector<std::string> ProxiesFor(const std::string& url, const DesktopProxySettings& settings) {
  std::vector<std::string> out;
  if (!settings.Decides()) return out;
  GProxyResolver* resolver = DesktopResolver();
  if (!resolver) return out;
  GError* raw = nullptr;
  OwnedGStrv answer(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw));
  OwnedGError error(raw);
  // A desktop that names a proxy and cannot say which one serves this address gets no
  // direct route from us: the request fails at an address no one listens on.
  if (!answer || error) return {"http://0.0.0.0:0"};
  for (char** p = answer.get(); *p; ++p) out.emplace_back(*p);
  return out;
}

}  // namespace

std::vector<std::string> DesktopProxiesFor(const std::string& url) {
  return ProxiesFor(url, ReadDesktopProxySettings());
}

std::string WithDesktopCredentials(const std::string& proxy, const DesktopProxySettings& settings) {
  const std::string scheme = "http://";
  if (settings.authProxy.empty() || proxy.compare(0, scheme.size(), scheme) != 0) return proxy;
  const std::string rest = proxy.substr(scheme.size());
  const size_t slash = rest.find('/');
  // Only the bare proxy address ("http://host:port", with or without a final '/'): one
  // that carries credentials of its own or anything else is left as it is.
  if (rest.substr(0, slash) != settings.authProxy || (slash != std::string::npos && slash + 1 != rest.size()))
    return proxy;
  return scheme + EscapeComponent(settings.authUser) + ":" + EscapeComponent(settings.authPassword) + "@" + rest;
}

CURLcode AcceptAnyProxyScheme(CURL* curl) {
  return curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
}

long ProxyRefusalStatus(CURL* curl) {
  long status = 0, connect = 0, proxyAsked = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connect) != CURLE_OK) connect = 0;
  if (curl_easy_getinfo(curl, CURLINFO_PROXYAUTH_AVAIL, &proxyAsked) != CURLE_OK) proxyAsked = 0;
  if (status == 407 || connect == 407) return 407;
  // Some proxies (tinyproxy among them) answer credentials they refuse with 401, not 407.
  // Only the proxy answers a CONNECT; a 401 to a request the proxy has just asked
  // credentials for (its 407 named its schemes) is the proxy's too.
  return connect == 401 || (status == 401 && proxyAsked != 0) ? 401 : 0;
}

bool ProxyRefused(CURL* curl) { return ProxyRefusalStatus(curl) != 0; }

std::string EnvironmentProxyFor(const std::string& url) {
  const size_t colon = url.find("://");
  std::string scheme = colon == std::string::npos ? std::string("http") : url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string upper = scheme;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::vector<std::string> names = {scheme + "_proxy"};
  // An upper-case HTTP_PROXY could be set by a CGI request's "Proxy:" header.
  if (scheme != "http") names.push_back(upper + "_PROXY");
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const std::string& name : names) {
    const char* value = std::getenv(name.c_str());
    if (value && *value) return value;
  }
  return std::string();
}

CURLcode ProxyRoute::Apply(CURL* curl, const std::string& url) {
  proxy_.clear();
  chosen_.clear();
  const CURLcode any = AcceptAnyProxyScheme(curl);
  if (any != CURLE_OK) return any;
  const DesktopProxySettings settings = ReadDesktopProxySettings();
  const std::vector<std::string> answer = ProxiesFor(url, settings);
  if (answer.empty()) return CURLE_OK;
  chosen_ = Choose(answer);
  if (chosen_.empty()) chosen_ = "http://0.0.0.0:0";  // nothing libcurl can use: no way out
  proxy_ = WithDesktopCredentials(chosen_, settings);
  // An empty proxy turns off every proxy, the environment's too.
  return curl_easy_setopt(curl, CURLOPT_PROXY, proxy_ == "direct://" ? "" : proxy_.c_str());
}

void ProxyRoute::Done(CURLcode result) {
  if (chosen_.empty() || chosen_ == "direct://") return;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_CONNECT) {
    g_failed.insert(chosen_);
    if (g_worked == chosen_) g_worked.clear();
  } else {
    g_failed.erase(chosen_);
    g_worked = chosen_;
  }
}

}  // namespace http
