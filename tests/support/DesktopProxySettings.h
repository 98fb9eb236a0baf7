// The desktop's proxy settings (GSettings "org.gnome.system.proxy") for one scope, put
// back to their defaults when it ends. A test program that uses them keeps its settings in
// memory of its own (GSETTINGS_BACKEND=memory, set before anything reads them), never
// those of the user running it.
#pragma once
#include <gio/gio.h>

#include <cstring>
#include <string>
#include <vector>

#include "http/GioHandles.h"

namespace testutil {

class DesktopProxySettings {
 public:
  DesktopProxySettings() : settings_(g_settings_new("org.gnome.system.proxy")) {}
  ~DesktopProxySettings() {
    for (const char* key : {"mode", "autoconfig-url", "ignore-hosts", "use-same-proxy"})
      g_settings_reset(settings_.get(), key);
    for (const char* child : {"http", "https", "socks"}) {
      http::GOwned<GSettings> c(g_settings_get_child(settings_.get(), child));
      for (const char* key : {"host", "port"}) g_settings_reset(c.get(), key);
      if (std::strcmp(child, "http") == 0)
        for (const char* key : {"use-authentication", "authentication-user", "authentication-password"})
          g_settings_reset(c.get(), key);
    }
  }
  DesktopProxySettings(const DesktopProxySettings&) = delete;
  DesktopProxySettings& operator=(const DesktopProxySettings&) = delete;

  // A proxy for every scheme, with the hosts that go direct and the proxy's password.
  void Manual(int port, const std::vector<const char*>& bypass, const char* user = nullptr,
              const char* password = nullptr) {
    g_settings_set_string(settings_.get(), "mode", "manual");
    std::vector<const char*> hosts(bypass);
    hosts.push_back(nullptr);
    g_settings_set_strv(settings_.get(), "ignore-hosts", hosts.data());
    for (const char* child : {"http", "https"}) {
      http::GOwned<GSettings> c(g_settings_get_child(settings_.get(), child));
      g_settings_set_string(c.get(), "host", "127.0.0.1");
      g_settings_set_int(c.get(), "port", port);
    }
    if (user) Authentication(port, user, password);
  }

  // The HTTP proxy's user name and password, as the settings panel keeps them with its
  // address, whatever the mode.
  void Authentication(int port, const char* user, const char* password) {
    http::GOwned<GSettings> c(g_settings_get_child(settings_.get(), "http"));
    g_settings_set_string(c.get(), "host", "127.0.0.1");
    g_settings_set_int(c.get(), "port", port);
    g_settings_set_boolean(c.get(), "use-authentication", TRUE);
    g_settings_set_string(c.get(), "authentication-user", user);
    g_settings_set_string(c.get(), "authentication-password", password);
  }

  // The routes come from the proxy auto-configuration file at `pacUrl`, for every host:
  // the default list of hosts that go direct (loopback among them) is emptied, as the
  // resolver applies it before the file.
  void Automatic(const std::string& pacUrl) {
    g_settings_set_string(settings_.get(), "mode", "auto");
    const char* none[] = {nullptr};
    g_settings_set_strv(settings_.get(), "ignore-hosts", none);
    g_settings_set_string(settings_.get(), "autoconfig-url", pacUrl.c_str());
  }

 private:
  http::GOwned<GSettings> settings_;
};

}  // namespace testutil
