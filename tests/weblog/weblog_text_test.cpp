// The reporting library's readings of network answers and machine facts, and the texts it
// writes into requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "TestUtil.h"
#include "http/UrlEscape.h"
#include "platform/Paths.h"
#include "weblog/MachineFacts.h"
#include "weblog/UrlText.h"
#include "weblog/WebLogSettings.h"

namespace {

// Each case is one answer of the location service. A success takes the country from the second
// field, the city from the sixth and the address from the last, so the Berlin answer with an empty
// sixth field gives an empty city. Every rejected case expects false.
TEST(LocationCsv, OnlyTheExpectedLineGivesCountryCityAndAddress) {
  const std::string good =
      "success,United States,US,CA,California,San Francisco,94107,37.7,-122.4,America/Los_Angeles,"
      "ISP,Org,AS1,203.0.113.7";
  struct Case {
    std::string answer;
    bool ok;
    std::string country, city, ip;
  } cases[] = {
      {good, true, "United States", "San Francisco", "203.0.113.7"},
      {good + "\r\n", true, "United States", "San Francisco", "203.0.113.7"},
      {"success,DE,DE,BE,Berlin,,10115,1,2,tz,i,o,a,2001:db8::1", true, "DE", "", "2001:db8::1"},
      {"fail,private range,127.0.0.1", false, "", "", ""},
      {"success,a,b,c,d,e", false, "", "", ""},                       // no city field before the address
      {"success,US,US,CA,C,SF,1,2,3,not-an-address", false, "", "", ""},
      {"success,US,US,CA,C,SF,1,2,3,203.0.113.7\nsuccess,X,X,X,X,Y,1,203.0.113.8", false, "", "", ""},
      {"xsuccess,US,US,CA,C,SF,1,203.0.113.7", false, "", "", ""},
      {"success,U\x01S,US,CA,C,SF,1,203.0.113.7", false, "", "", ""},
      {"success," + std::string(200, 'c') + ",US,CA,C,SF,1,203.0.113.7", false, "", "", ""},
      {"", false, "", "", ""},
  };
  // The "keep" starting values let a failed parse be told apart from one that wrote empty fields.
  for (const auto& k : cases) {
    weblog::machine::Location l{"keep", "keep", "keep"};
    EXPECT_EQ(weblog::machine::ParseLocationCsv(k.answer, l), k.ok) << k.answer;
    if (k.ok) {
      EXPECT_EQ(l.country, k.country);
      EXPECT_EQ(l.city, k.city);
      EXPECT_EQ(l.ip, k.ip);
    } else {
      // On failure only the country is checked to still hold "keep"; the city and address are not
      // checked.
      EXPECT_EQ(l.country, "keep") << "untouched";
    }
  }
}

// Only text that is a single http or https address survives, after surrounding spaces and the line
// end are trimmed. An empty text, text without a scheme, another scheme, two lines, a space
// inside, or an address of 3000 characters each give back the default.
TEST(ServiceAddressFile, TheFileNamesOneAddressOrTheDefaultStays) {
  const std::string def = "https://log.example.test";
  struct Case {
    std::string text, want;
  } cases[] = {
      {"https://log2.example.test", "https://log2.example.test"},
      {"  http://127.0.0.1:8080\r\n", "http://127.0.0.1:8080"},
      {"", def},
      {"no address here", def},
      {"ftp://files.example.test/http", def},
      {"http://a.example.test\nhttp://b.example.test", def},
      {"https://a.example.test/x y", def},
      {"https://" + std::string(3000, 'a'), def},
  };
  for (const auto& k : cases) EXPECT_EQ(weblog::ServiceAddressFrom(k.text, def), k.want) << k.text;
}

// EscapeComponent keeps letters, digits and "-_.~" and writes every other byte as uppercase %XX.
// FormEscape differs only in writing a space as "+", so "a b" becomes "a%20b" and "a+b".
// Multi-byte UTF-8 is escaped byte by byte.
TEST(RequestTexts, ValuesAreEncodedAndIntegersPadded) {
  struct Case {
    std::string in, value, form;
  } cases[] = {
      {"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
      {"a b&c=d%e+f/g", "a%20b%26c%3Dd%25e%2Bf%2Fg", "a+b%26c%3Dd%25e%2Bf%2Fg"},
      {"\xC3\xA9\n", "%C3%A9%0A", "%C3%A9%0A"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(http::EscapeComponent(k.in), k.value);
    EXPECT_EQ(http::FormEscape(k.in), k.form);
  }
  // Padded fills to eight characters with zeros and never cuts a longer number. A minus sign takes
  // one of the eight places: -1 gives "-0000001".
  EXPECT_EQ(weblog::Padded(74), "00000074");
  EXPECT_EQ(weblog::Padded(123456789), "123456789");
  EXPECT_EQ(weblog::Padded(-1), "-0000001");
  // EscapeGa4Tail keeps "&" and "=" and writes space and slash in lowercase hex. It keeps "%41",
  // which is already escaped, but turns the "%" of "%zz" into "%25".
  EXPECT_EQ(weblog::EscapeGa4Tail("&a=b c/%41%zz"), "&a=b%20c%2f%41%25zz");
}

TEST(MachineFacts, GuidRunIdentifierAndSystemText) {
  std::string a = weblog::machine::NewGuidText(), b = weblog::machine::NewGuidText();
  // The "4" in the third group is the version digit of a random GUID. The variant digit at index
  // 19 must be 8, 9, A or B.
  EXPECT_TRUE(testutil::HasShape(a, "XXXXXXXX-XXXX-4XXX-XXXX-XXXXXXXXXXXX")) << a;
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos) << "a random GUID's variant";
  EXPECT_NE(a, b);
  std::string run = weblog::machine::RunIdentifier();
  EXPECT_TRUE(testutil::HasShape(run, "XXXXXXXXXXXXxxxxXXXXXXXXXXXXXXXX")) << run;
  // A second call in the same process must give back the same run identifier.
  EXPECT_EQ(weblog::machine::RunIdentifier(), run);

  // PRETTY_NAME wins over NAME, and double or single quotes are stripped. An empty release text
  // gives "Linux". x86_64 and ia64 map to "x64"; i686 and aarch64 map to "x32".
  struct Case {
    std::string osRelease, machine, want;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "x86_64",
       "Debian GNU/Linux 12 (bookworm) x64"},
      {"NAME=Alpine\n", "ia64", "Alpine x64"},
      {"NAME='Some OS'\n", "i686", "Some OS x32"},
      {"", "aarch64", "Linux x32"},
  };
  for (const auto& k : cases) EXPECT_EQ(weblog::machine::OsVersionTextFrom(k.osRelease, k.machine), k.want);

  std::string uid = weblog::machine::MachineUid();
  // The uid may be empty on a machine that lacks the source it is read from. When present it has
  // 32 characters and repeats on the next call.
  EXPECT_TRUE(uid.empty() || testutil::HasShape(uid, std::string(32, 'x'))) << uid;
  EXPECT_EQ(weblog::machine::MachineUid(), uid) << "the same machine, the same uid";
}

// Without a default route, a Bluetooth network is passed over for the next physical one.
TEST(MachineFacts, TheFallbackInterfaceIsNeitherVirtualNorBluetooth) {
  // A temporary folder holds a class folder of links that resolve to device folders. Each device
  // folder has a type file and an address file.
  std::string root = testutil::MakeTempDir("btnet");
  std::string net = root + "/class";
  platform::CreateDirectories(net);
  auto iface = [&](const std::string& name, const std::string& bus, const char* mac) {
    std::string real = root + "/devices/" + bus + "/" + name;
    platform::CreateDirectories(real);
    testutil::WriteAll(real + "/type", "1\n");
    testutil::WriteAll(real + "/address", std::string(mac) + "\n");
    ASSERT_EQ(symlink(real.c_str(), (net + "/" + name).c_str()), 0);
  };
  // The bnep0 device resolves through a folder path containing "bluetooth". Apart from its name
  // and address, that path is all that sets it apart from enp3s0.
  iface("bnep0", "pci0000:00/0000:00:14.0/usb1/1-7/bluetooth/hci0", "00:1a:7d:da:71:13");
  iface("enp3s0", "pci0000:00/0000:00:1c.0", "52:54:00:12:34:56");
  // The empty second argument gives no default route. The chosen address has its colons removed,
  // so "52:54:00:12:34:56" becomes "525400123456".
  EXPECT_EQ(weblog::machine::MacAddressFrom(net, ""), "525400123456");
}

// The library's services come from deployment settings text; without a settings file
// beside the library they are those of the build's skin/configure/deployment.ini.
TEST(LibrarySettings, TheDeploymentSettingsNameTheServices) {
  // The second argument is the folder that relative paths resolve against. "ca/extra.pem" with
  // "/opt/vexlor/" gives "/opt/vexlor/ca/extra.pem", while the absolute "/etc/ca.pem" is kept as
  // written.
  const weblog::Settings s = weblog::Settings::FromDeployment(
      "[WebLog]\nLogService=http://log.example\nServiceAddressFile=http://www.example/s.txt\n"
      "Feedback=https://support.example\nCollectV1Host=v1.example:8080\nLocation=http://geo.example\n"
      "[Report]\nGa4Host=ga.example\nAnalyticsCollector=https://a.example\n"
      "AnalyticsTestCollector=https://t.example\n[Tls]\nExtraCaBundle=ca/extra.pem\n",
      "/opt/vexlor/");
  EXPECT_EQ(s.logService, "http://log.example");
  EXPECT_EQ(s.serviceAddressFile, "http://www.example/s.txt");
  EXPECT_EQ(s.feedback, "https://support.example");
  EXPECT_EQ(s.collectV1Host, "v1.example:8080");
  EXPECT_EQ(s.location, "http://geo.example");
  EXPECT_EQ(s.ga4Host, "ga.example");
  EXPECT_EQ(s.analytics, "https://a.example");
  EXPECT_EQ(s.analyticsTest, "https://t.example");
  EXPECT_EQ(s.extraCaBundle, "/opt/vexlor/ca/extra.pem") << "relative to the library's folder";
  EXPECT_EQ(weblog::Settings::FromDeployment("[Tls]\nExtraCaBundle=/etc/ca.pem\n", "/opt/").extraCaBundle,
            "/etc/ca.pem");

  // Defaults would read a deployment.ini beside the test program. Asserting that none exists keeps
  // the comparison with the skin's file meaningful.
  ASSERT_FALSE(platform::FileExists(weblog::Settings::LibraryFolder() + weblog::kDeploymentFileName))
      << "a settings file beside the test program would decide instead";
  const weblog::Settings built = weblog::Settings::Defaults();
  const weblog::Settings skin = weblog::Settings::FromDeployment(
      testutil::ReadAll(std::string(VX_SOURCE_DIR) + "/skin/configure/deployment.ini"), platform::ProgramDir());
  EXPECT_EQ(built.logService, skin.logService);
  EXPECT_EQ(built.serviceAddressFile, skin.serviceAddressFile);
  EXPECT_EQ(built.ga4Host, skin.ga4Host);
  EXPECT_EQ(built.analytics, skin.analytics);
  EXPECT_FALSE(built.logService.empty());
  // Defaults also record the current folder and the program's folder, so they are compared against
  // getcwd and ProgramDir.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  EXPECT_EQ(built.workingFolder, cwd);
  EXPECT_EQ(built.programFolder, platform::ProgramDir());
}

}  // namespace
