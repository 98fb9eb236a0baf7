// The proxy settings written to the diagnostic log.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "DesktopProxySettings.h"
#include "http/DesktopProxy.h"
#include "http/GioHandles.h"
#include "http/UserInfo.h"
#include "net/CLibcurlTool.h"
#include "net/ProxyConfig.h"
#include "MakerSim.h"
#include "RawServer.h"
#include "TestUtil.h"

namespace {

// The desktop's settings of this test program are in memory of its own (GSettings' memory
// backend, chosen before anything reads them), never those of the user running it.
const testutil::ScopedEnv g_privateDesktopSettings("GSETTINGS_BACKEND", "memory");

using testutil::DesktopProxySettings;

TEST(ProxyConfig, LogsWhatIsSetAndReturnsTheLastPresent) {
  struct Case {
    const char* autoProxy;
    const char* http;
    const char* https;
    const char* noProxy;
    int result;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 0, {" Get proxy: 1, 0"}, {"Proxy info"}},
      {nullptr, "http://p:3128", nullptr, nullptr, 2, {" Proxy info2: http=http://p:3128"}, {"info1", "info3"}},
      {nullptr, "http://p:3128", "http://s:3129", "localhost,.lan", 3,
       {" Proxy info2: http=http://p:3128;https=http://s:3129", " Proxy info3: localhost,.lan"}, {"info1"}},
      {"http://wpad/wpad.dat", nullptr, nullptr, nullptr, 1, {" Proxy info1: http://wpad/wpad.dat"}, {"info2"}},
      {"http://vx:Secret1@wpad/wpad.dat", "http://vx:Secret2@p:3128", "http://vx@s:3129",
       "vx:Secret3@bypass.lan,localhost", 3,
       {" Proxy info1: http://***@wpad/wpad.dat", " Proxy info2: http=http://***@p:3128;https=http://***@s:3129",
        " Proxy info3: ***@bypass.lan,localhost"},
       {"Secret", "vx:", "vx@"}},
  };
  for (const Case& c : cases) {
    testutil::ScopedEnv e1("auto_proxy", c.autoProxy), e2("http_proxy", c.http),
        e3("https_proxy", c.https), e4("no_proxy", c.noProxy), e5("AUTO_PROXY", nullptr),
        e6("HTTPS_PROXY", nullptr), e7("NO_PROXY", nullptr), e8("all_proxy", nullptr),
        e9("ALL_PROXY", nullptr);
    testutil::LogCapture log;
    EXPECT_EQ(net::GetIEProxyConfig(), c.result);
    std::string text = log.Text();
    for (const auto& l : c.lines) EXPECT_NE(text.find(l), std::string::npos) << l << "\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
  }
}

TEST(ProxyConfig, AnAddressLosesItsUserInformationAndNothingElse) {
  struct Case {
    const char* address;
    const char* logged;
  } cases[] = {
      {"http://user:secret@proxy:3128", "http://***@proxy:3128"},
      {"http://user@proxy:3128/", "http://***@proxy:3128/"},
      {"user:secret@proxy:3128", "***@proxy:3128"},  // libcurl takes a proxy without a scheme
      {"socks5h://us%40er:p%40ss%3Aword@proxy:1080", "socks5h://***@proxy:1080"},
      {"http://user:p@ss@proxy:3128", "http://***@proxy:3128"},  // an unescaped '@' in the password
      {"http=http://user:secret@proxy:3128", "http=http://***@proxy:3128"},
      {"http://user:secret@[::1]:3128", "http://***@[::1]:3128"},
      {"http://[fe80::1%25eth0]:3128", "http://[fe80::1%25eth0]:3128"},
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b"},  // '@' only in the path
      {"http://proxy:3128?u=a@b#c@d", "http://proxy:3128?u=a@b#c@d"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"proxy.lan", "proxy.lan"},
      {"", ""},
      {"@", "***@"},
      {"://@", "://***@"},
      {"http://", "http://"},
      {"a/b://x@y", "a/b://x@y"},  // a '/' before "://": the authority is "a"
  };
  for (const Case& c : cases) EXPECT_EQ(http::WithoutUserInfo(c.address), c.logged) << c.address;

  const Case lists[] = {
      {"localhost,user:secret@bypass.lan, .lan\thttp://user@x:1", "localhost,***@bypass.lan, .lan\thttp://***@x:1"},
      {",, ", ",, "},
      {"", ""},
  };
  for (const Case& c : lists) EXPECT_EQ(http::WithoutUserInfoInList(c.address), c.logged) << c.address;
}

// Nothing of ours configures a proxy: libcurl takes the environment's, with its
// exceptions.
TEST(ProxyConfig, TransfersGoThroughTheEnvironmentsProxyExceptForNoProxyHosts) {
  curl_global_init(CURL_GLOBAL_ALL);
  auto answer = [](const char* text) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strlen(text)) +
           "\r\nConnection: close\r\n\r\n" + text;
  };
  RawServer proxy(RawServer::Mode::Answer, [&](const std::string& head) {
    // No tunnel is opened for HTTPS: its request is all this test looks at.
    return head.rfind("CONNECT ", 0) == 0 ? std::string("HTTP/1.1 403 Forbidden\r\n\r\n")
                                          : answer("by proxy");
  });
  RawServer direct(RawServer::Mode::Answer, answer("direct"));
  ASSERT_GT(proxy.Port(), 0);
  ASSERT_GT(direct.Port(), 0);
  testutil::ScopedEnv e1("http_proxy", proxy.Url("").c_str()), e2("no_proxy", "127.0.0.1"),
      e3("https_proxy", proxy.Url("").c_str()), e4("NO_PROXY", nullptr), e5("all_proxy", nullptr),
      e6("ALL_PROXY", nullptr), e7("HTTPS_PROXY", nullptr);
  net::CLibcurlTool tool;
  tool.m_pCurl.reset(curl_easy_init());
  std::string body;
  // The proxy is asked for the address as it stands.
  EXPECT_EQ(tool.httpGet("http://dl.vexlor.localhost/setup.exe", body, true), CURLE_OK);
  EXPECT_EQ(body, "by proxy");
  ASSERT_EQ(proxy.Heads().size(), 1u);
  EXPECT_EQ(proxy.Heads()[0].rfind("GET http://dl.vexlor.localhost/setup.exe HTTP/1.1\r\n", 0), 0u)
      << proxy.Heads()[0];
  EXPECT_NE(tool.httpGet("https://dl.vexlor.localhost/setup.exe", body, true), CURLE_OK);
  ASSERT_EQ(proxy.Heads().size(), 2u);
  EXPECT_EQ(proxy.Heads()[1].rfind("CONNECT dl.vexlor.localhost:443 HTTP/1.1\r\n", 0), 0u)
      << proxy.Heads()[1];
  EXPECT_EQ(tool.httpGet(direct.Url("/setup.exe").c_str(), body, true), CURLE_OK);
  EXPECT_EQ(body, "direct");
  EXPECT_EQ(proxy.Heads().size(), 2u);
}

// The desktop's settings choose each request's route when they name a proxy; the
// environment's variables only when they do not.
// The password the desktop keeps for its HTTP proxy goes to that proxy alone, when the
// route names it bare (an automatic configuration's answer, or the HTTPS proxy of manual
// settings that is the same one); every other proxy, or one with credentials of its own,
// is left as it is.
TEST(ProxyConfig, TheDesktopsPasswordGoesOnlyToTheProxyItIsKeptFor) {
  http::DesktopProxySettings kept;
  kept.mode = "auto";
  kept.authProxy = "127.0.0.1:3128";
  kept.authUser = "vx user";
  kept.authPassword = "p@ss:1/";
  const std::string withKept = "http://vx%20user:p%40ss%3A1%2F@127.0.0.1:3128";
  const struct {
    const char* proxy;
    std::string route;
  } cases[] = {
      {"http://127.0.0.1:3128", withKept},
      {"http://127.0.0.1:3128/", withKept + "/"},
      {"http://127.0.0.1:31280", "http://127.0.0.1:31280"},
      {"http://127.0.0.1:312", "http://127.0.0.1:312"},
      {"http://127.0.0.2:3128", "http://127.0.0.2:3128"},
      {"http://own:pw@127.0.0.1:3128", "http://own:pw@127.0.0.1:3128"},
      {"http://127.0.0.1:3128/path", "http://127.0.0.1:3128/path"},
      {"socks5://127.0.0.1:3128", "socks5://127.0.0.1:3128"},
      {"https://127.0.0.1:3128", "https://127.0.0.1:3128"},
      {"direct://", "direct://"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::WithDesktopCredentials(c.proxy, kept), c.route) << c.proxy;
  http::DesktopProxySettings none = kept;
  none.authProxy.clear();
  EXPECT_EQ(http::WithDesktopCredentials("http://127.0.0.1:3128", none), "http://127.0.0.1:3128");
}

TEST(ProxyConfig, TheDesktopsSettingsComeBeforeTheEnvironmentAndNeverFallBackToDirect) {
  curl_global_init(CURL_GLOBAL_ALL);
  auto answer = [](const char* text) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strlen(text)) +
           "\r\nConnection: close\r\n\r\n" + text;
  };
  // While `asking`, the proxy wants credentials: a request without them is answered 407,
  // as libcurl learns the scheme from that answer before it sends the password.
  std::atomic<bool> asking{false};
  RawServer proxy(RawServer::Mode::Answer, [&](const std::string& head) {
    if (asking && head.find("Proxy-Authorization:") == std::string::npos)
      return std::string("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"vx\"\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return answer("by proxy");
  });
  RawServer direct(RawServer::Mode::Answer, answer("direct"));
  ASSERT_GT(proxy.Port(), 0);
  ASSERT_GT(direct.Port(), 0);
  const int down = RefusedPort();
  const std::string url = direct.Url("/setup.exe");
  enum Route { ByProxy, Direct, Fails };
  struct Case {
    const char* what;
    int desktopPort;  // 0: the desktop sets no proxy
    std::vector<const char*> bypass;
    const char* user;
    const char* password;
    int envPort;  // 0: no http_proxy
    const char* noProxy;
    Route route;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"the environment alone", 0, {}, nullptr, nullptr, proxy.Port(), nullptr, ByProxy, {}},
      {"the environment's no_proxy", 0, {}, nullptr, nullptr, proxy.Port(), "127.0.0.1", Direct, {}},
      {"the desktop's proxy with its password", proxy.Port(), {}, "vxuser", "Secret-d1", 0, nullptr, ByProxy,
       {" Proxy info2: http=127.0.0.1:PROXY;https=127.0.0.1:PROXY\n"}},
      {"the desktop's proxy before the environment's", proxy.Port(), {}, nullptr, nullptr, down, nullptr, ByProxy, {}},
      {"the desktop's bypass list before the environment's proxy", down, {"localhost", "127.0.0.1"}, nullptr,
       nullptr, down, nullptr, Direct, {" Proxy info3: localhost;127.0.0.1\n"}},
      {"no direct route while the desktop's proxy is down", down, {}, nullptr, nullptr, 0, nullptr, Fails, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string env = c.envPort ? "http://127.0.0.1:" + std::to_string(c.envPort) : std::string();
    testutil::ScopedEnv e1("http_proxy", c.envPort ? env.c_str() : nullptr), e2("no_proxy", c.noProxy),
        e3("NO_PROXY", nullptr), e4("all_proxy", nullptr), e5("ALL_PROXY", nullptr), e6("https_proxy", nullptr),
        e7("HTTPS_PROXY", nullptr), e8("auto_proxy", nullptr), e9("AUTO_PROXY", nullptr);
    DesktopProxySettings desktop;
    if (c.desktopPort) desktop.Manual(c.desktopPort, c.bypass, c.user, c.password);
    asking = c.user != nullptr;
    const size_t proxied = proxy.Heads().size(), straight = direct.Heads().size();

    testutil::LogCapture log;
    net::GetIEProxyConfig();
    net::CLibcurlTool tool;
    tool.m_pCurl.reset(curl_easy_init());
    std::string body;
    const CURLcode rc = tool.httpGet(url.c_str(), body, true);
    const std::vector<std::string> heads = proxy.Heads();
    switch (c.route) {
      case ByProxy:
        EXPECT_EQ(rc, CURLE_OK);
        EXPECT_EQ(body, "by proxy");
        // With a password: the request that learns the scheme, then the one that carries it.
        ASSERT_EQ(heads.size(), proxied + (c.user ? 2 : 1));
        EXPECT_EQ(heads.back().rfind("GET " + url + " HTTP/1.1\r\n", 0), 0u) << heads.back();
        if (c.user) {
          EXPECT_NE(heads.back().find("Proxy-Authorization: Basic dnh1c2VyOlNlY3JldC1kMQ==\r\n"),
                    std::string::npos)
              << heads.back();
        }
        EXPECT_EQ(direct.Heads().size(), straight);
        break;
      case Direct:
        EXPECT_EQ(rc, CURLE_OK);
        EXPECT_EQ(body, "direct");
        EXPECT_EQ(heads.size(), proxied);
        break;
      case Fails:
        EXPECT_EQ(rc, CURLE_COULDNT_CONNECT);
        EXPECT_EQ(heads.size(), proxied);
        EXPECT_EQ(direct.Heads().size(), straight);
        break;
    }
    const std::string text = log.Text();
    for (std::string line : c.logged) {
      for (size_t at; (at = line.find("PROXY")) != std::string::npos;) line.replace(at, 5, std::to_string(c.desktopPort));
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
  }
}

}  // namespace
