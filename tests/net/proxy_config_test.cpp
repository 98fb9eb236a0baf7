// The proxy settings written to the diagnostic log.
#include <gtest/gtest.h>

#include "net/ProxyConfig.h"
#include "TestUtil.h"

namespace {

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
  };
  for (const Case& c : cases) {
    testutil::ScopedEnv e1("auto_proxy", c.autoProxy), e2("http_proxy", c.http),
        e3("https_proxy", c.https), e4("no_proxy", c.noProxy), e5("AUTO_PROXY", nullptr),
        e6("HTTPS_PROXY", nullptr), e7("NO_PROXY", nullptr), e8("all_proxy", nullptr),
        e9("ALL_PROXY", nullptr);
    testutil::LogCapture log;
    EXPECT_EQ(GetIEProxyConfig(), c.result);
    std::string text = log.Text();
    for (const auto& l : c.lines) EXPECT_NE(text.find(l), std::string::npos) << l << "\n" << text;
    for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << a << "\n" << text;
  }
}

}  // namespace
