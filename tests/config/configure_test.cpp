// The product configuration record: its two sources and their precedence, the
// download-information answer, the request's endpoint and address, the start-up
// pre-read of the embedded file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "config/StartupValues.h"
#include "config/Configure.h"
#include "install/AttemptReports.h"
#include "log/DiagnosticLog.h"
#include "platform/FuntionImpl.h"
#include "MakerSim.h"
#include "RawServer.h"
#include "report/SingleUserLog.h"
#include "TestUtil.h"
#include "platform/Paths.h"
#include "package/PackageWriter.h"
#include "uikit/Page.h"
#include "package/SkinPackage.h"

using config::CConfigure;
using config::ReadStartupValues;
using config::StartupValues;
using report::CSingleUserLog;
using report::UserLogRecord;

namespace {

// Both addresses are the ones the embedded skin carries as its Extra_download_url and Download_url
// labels. In these tests only kExtra ever appears in RemotePaths or as the start-up address;
// kPrimary shows up only as Download_url.
const char kExtra[] = "https://www.vexlor.com/downloads/extra/VexlorScreenRecorder_setup.exe";
const char kPrimary[] = "http://dl.vexlor.com/recorder/VexlorScreenRecorder_setup.exe";

// The main page of the skin built with the program.
class MainPage : public ::testing::Test {
 protected:
  // Every MainPage test needs page_ loaded from the built skin. An ASSERT failing here stops the
  // test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(skin_.Open(testutil::SkinZipBytes()));
    ASSERT_TRUE(page_.Load(skin_, "InstallMainWnd.xml"));
  }
  // What the main window does first: the embedded values, not yet a source.
  CConfigure Embedded() {
    // The constructor takes the downloader, language and site ids in that order. Here they equal
    // the embedded labels, so a check after loading cannot tell the two sources apart.
    CConfigure c(168, 1033, 74);
    // Passing false reads the labels without making the file a source, so ConfigState stays 1 and
    // RemotePaths stays empty.
    c.loadFromPage(page_, false);
    return c;
  }
  package::SkinPackage skin_;
  uikit::Page page_;
};

// A record built by the constructor alone has state 1, source 0, a 240 timeout and Downloader_type
// 3. It has no query address and no stored answer, so parseDownloadInfo fails and leaves the state
// at 1.
TEST(Configure, ANeverLoadedRecordKeepsItsDefaults) {
  CConfigure c(168, 1033, 74);
  EXPECT_EQ(c.ConfigState, 1);
  EXPECT_EQ(c.ConfigSource, 0);
  EXPECT_EQ(c.InstallTimeout, 240);
  EXPECT_EQ(c.Downloader_type, 3);
  EXPECT_EQ(c.Downloader_id, 168);
  EXPECT_EQ(c.Language_id, 1033);
  EXPECT_EQ(c.Site_id, 74);
  EXPECT_EQ(c.Filesize, 0);
  EXPECT_TRUE(c.RemotePaths.empty());
  EXPECT_EQ(c.getQueryUrl(), "");
  EXPECT_FALSE(c.storedAnswer().has_value());
  EXPECT_FALSE(c.parseDownloadInfo());
  EXPECT_EQ(c.ConfigState, 1);
}

// Loading the page changes Downloader_type from the constructor's 3 to the page's 1. Software_id
// stays 0.
TEST_F(MainPage, EmbeddedValuesComeFromTheHiddenLabels) {
  CConfigure c = Embedded();
  EXPECT_EQ(c.ConfigState, 1);
  EXPECT_EQ(c.ConfigSource, 0);
  EXPECT_TRUE(c.RemotePaths.empty());
  EXPECT_EQ(c.Downloader_id, 168);
  EXPECT_EQ(c.Software_id, 0);
  EXPECT_EQ(c.Site_id, 74);
  EXPECT_EQ(c.Language_id, 1033);
  EXPECT_EQ(c.Software_name, "Vexlor Screen Recorder");
  EXPECT_EQ(c.Software_version, "1.0.0.0");
  EXPECT_EQ(c.Process_name, "VexlorScreenRecorder.exe");
  EXPECT_EQ(c.Download_url, kPrimary);
  EXPECT_EQ(c.Extra_download_url, kExtra);
  EXPECT_EQ(c.InstallTimeout, 240);
  EXPECT_EQ(c.Downloader_type, 1);

  // As source: loaded from the file, and only the non-CDN extra address qualifies.
  c.loadFromPage(page_, true);
  // Source 2 marks the embedded file and source 1 (see the answer test) marks a parsed answer.
  // printContent reports these as File and XML, and source 0 as Nothing.
  EXPECT_EQ(c.ConfigState, 2);
  EXPECT_EQ(c.ConfigSource, 2);
  EXPECT_EQ(c.RemotePaths, std::vector<std::string>{kExtra});
  // Loading again starts from reset: the list is not doubled.
  c.loadFromPage(page_, true);
  EXPECT_EQ(c.RemotePaths.size(), 1u);
}

// Page label integers are parsed leniently. A sign and surrounding spaces are accepted, trailing
// text stops the number ("300s" gives 300), and overflow clamps to 2147483647. A timeout of "0",
// text or empty falls back to 242, not the constructor's 240. A site id that is not a number
// becomes 0. Answer integers behave differently on overflow.
TEST(Configure, LabelIntegersAndTheInstallTimeout) {
  struct Case {
    const char* timeout;
    int installTimeout;
    const char* site;
    int siteId;
  } cases[] = {
      {"240", 240, "74", 74},     {"0", 242, "+133", 133}, {"abc", 242, "x1", 0},
      {"", 242, "", 0},           {"300s", 300, " 54 ", 54}, {"-5", -5, "-2", -2},
      {"99999999999", 2147483647, "2147483648", 2147483647},
  };
  for (const Case& k : cases) {
    // The Product_config layout sits inside an outer layout, matching the shape the real page has.
    // Only two labels are given.
    uikit::Page page;
    ASSERT_TRUE(page.LoadText(std::string("<VerticalLayout><VerticalLayout name=\"Product_config\">") +
                                  "<Label name=\"InstallTimeout\" text=\"" + k.timeout + "\" />" +
                                  "<Label name=\"Site_id\" text=\"" + k.site + "\" />" +
                                  "</VerticalLayout></VerticalLayout>",
                              nullptr));
    // The constructor's 1 and 3 do not survive the load, because a label the page lacks overwrites
    // its field with 0 or empty.
    CConfigure c(1, 2, 3);
    c.loadFromPage(page, false);
    EXPECT_EQ(c.InstallTimeout, k.installTimeout) << k.timeout;
    EXPECT_EQ(c.Site_id, k.siteId) << k.site;
    // Labels the page lacks read as empty.
    EXPECT_EQ(c.Downloader_id, 0);
    EXPECT_EQ(c.Software_name, "");
  }
  // No page at all: the same, and nothing breaks.
  CConfigure c(1, 2, 3);
  // A null control still gives the 242 timeout. With true it sets state 2 even though no address
  // ends up in RemotePaths.
  c.loadFromPage(static_cast<const uikit::Control*>(nullptr), true);
  EXPECT_EQ(c.InstallTimeout, 242);
  EXPECT_EQ(c.ConfigState, 2);
  EXPECT_TRUE(c.RemotePaths.empty());
}

// reset returns 1. It clears the state, the source, Filesize, Software_id, the name, Download_url,
// Md5, Process_name and RemotePaths. It keeps the three ids, Downloader_type, InstallTimeout, the
// extra address and its Md5, the Cnet address and the stored answer.
TEST_F(MainPage, ResetKeepsTheIdsAndTheSecondAddress) {
  CConfigure c = Embedded();
  c.Md5 = "m";
  c.Md5_extra = "me";
  c.Cnet_download_url = "cnet";
  c.Filesize = 5;
  c.Software_id = 9;
  c.ConfigState = 2;
  c.ConfigSource = 1;
  c.RemotePaths = {"x"};
  // An envelope with nothing inside is still accepted as an answer.
  ASSERT_TRUE(c.storeAnswer("<Downloader></Downloader>"));
  EXPECT_EQ(c.reset(), 1);
  EXPECT_EQ(c.ConfigState, 1);
  EXPECT_EQ(c.ConfigSource, 0);
  EXPECT_EQ(c.Filesize, 0);
  EXPECT_EQ(c.Software_id, 0);
  EXPECT_EQ(c.Software_name, "");
  EXPECT_EQ(c.Download_url, "");
  EXPECT_EQ(c.Md5, "");
  EXPECT_EQ(c.Process_name, "");
  EXPECT_TRUE(c.RemotePaths.empty());
  EXPECT_EQ(c.Downloader_id, 168);
  EXPECT_EQ(c.Site_id, 74);
  EXPECT_EQ(c.Language_id, 1033);
  EXPECT_EQ(c.Downloader_type, 1);
  EXPECT_EQ(c.InstallTimeout, 240);
  EXPECT_EQ(c.Extra_download_url, kExtra);
  EXPECT_EQ(c.Md5_extra, "me");
  EXPECT_EQ(c.Cnet_download_url, "cnet");
  EXPECT_TRUE(c.storedAnswer().has_value());
}

// storeAnswer keeps the text from the first opening tag to the first closing tag, dropping leading
// junk, trailing text and any second envelope. Parsing then strips every CR and LF inside a value,
// even mid-URL. Key names are case-sensitive and the last repeat wins. An empty element sets an
// empty string, while a non-numeric integer leaves the field alone. Filesize holds values above 32
// bits, such as 5368709120.
TEST_F(MainPage, AGoodAnswerOverridesOnlyTheKeysItCarries) {
  CConfigure c = Embedded();
  const std::string body =
      "HTTP junk before <Downloader>\n"
      "  <Software_id>512</Software_id>\n"
      "  <Filesize>5368709120</Filesize>\n"
      "  <Software_name>Vexlor Screen Recorder Pro \xC3\xA9</Software_name>\n"
      "  <Md5>0123abcd</Md5>\n"
      "  <Process_name>Vexlor.exe\r\n</Process_name>\n"
      "  <Download_url>https://cdn.vexlor.com/a/\r\nsetup.exe</Download_url>\n"
      "  <Extra_download_url>https://mirror.vexlor.com/b/\nsetup.exe\r</Extra_download_url>\n"
      "  <Downloader_type>2</Downloader_type>\n"
      "  <Site_id>not a number</Site_id>\n"
      "  <Install_url></Install_url>\n"
      "  <Unknown>ignored</Unknown><!-- a comment -->\n"
      "  <md5_extra>case differs, ignored</md5_extra>\n"
      "  <Md5_extra>first</Md5_extra><Md5_extra>last wins</Md5_extra>\n"
      "</Downloader> trailing text <Downloader>second</Downloader>";
  ASSERT_TRUE(c.storeAnswer(body));
  // 12 is the length of the opening tag, so the stored text starts exactly at the envelope.
  EXPECT_EQ(c.storedAnswer()->substr(0, 12), "<Downloader>");
  EXPECT_EQ(c.storedAnswer()->find("trailing"), std::string::npos);
  ASSERT_TRUE(c.parseDownloadInfo());
  EXPECT_EQ(c.ConfigState, 2);
  EXPECT_EQ(c.ConfigSource, 1);
  EXPECT_EQ(c.Software_id, 512);
  EXPECT_EQ(c.Filesize, 5368709120LL);
  EXPECT_EQ(c.Software_name, "Vexlor Screen Recorder Pro \xC3\xA9");
  EXPECT_EQ(c.Md5, "0123abcd");
  EXPECT_EQ(c.Process_name, "Vexlor.exe");
  EXPECT_EQ(c.Download_url, "https://cdn.vexlor.com/a/setup.exe");
  EXPECT_EQ(c.Extra_download_url, "https://mirror.vexlor.com/b/setup.exe");
  EXPECT_EQ(c.Downloader_type, 2);
  EXPECT_EQ(c.Site_id, 74);  // not a number: unchanged
  EXPECT_EQ(c.Install_url, "");
  EXPECT_EQ(c.Md5_extra, "last wins");
  // Keys the answer does not carry keep their embedded values.
  EXPECT_EQ(c.Downloader_id, 168);
  EXPECT_EQ(c.Software_version, "1.0.0.0");
  EXPECT_EQ(c.InstallTimeout, 240);
  // The CDN address is kept as the download address but never offered as a source.
  EXPECT_EQ(c.RemotePaths, std::vector<std::string>{"https://mirror.vexlor.com/b/setup.exe"});
}

// Answer integers take optional spaces and sign, stop at the first non-digit ("42abc" gives 42,
// "0x10" gives 0), and accept the full int range. Text outside that range, empty text or a lone
// sign is not a number. The field then keeps its previous value 5, and the parse itself still
// succeeds.
TEST(Configure, AnswerIntegersOutsideTheirRangeAreNotNumbers) {
  struct Case {
    const char* text;
    int downloaderId;
  } cases[] = {{"77", 77},         {" -12 ", -12},        {"+8", 8},   {"42abc", 42},
               {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
               {"2147483648", 5},  {"99999999999999999999999", 5}, {"", 5}, {"-", 5},
               {"0x10", 0}};
  for (const Case& k : cases) {
    // Downloader_id 5 is the value that marks "left unchanged".
    CConfigure c(5, 0, 0);
    ASSERT_TRUE(c.storeAnswer(std::string("<Downloader><Downloader_id>") + k.text +
                              "</Downloader_id></Downloader>"));
    ASSERT_TRUE(c.parseDownloadInfo());
    EXPECT_EQ(c.Downloader_id, k.downloaderId) << k.text;
  }
}

// storeAnswer rejects empty text, text without the envelope, an envelope without its closing tag,
// and a closing tag placed before the opening one. A well-delimited envelope with broken XML
// inside is stored, but its parse fails. In every case the record stays at state 1 with the
// embedded address.
TEST_F(MainPage, ABadAnswerLeavesTheEmbeddedValues) {
  struct Case {
    const char* body;
    bool stored;
  } cases[] = {
      {"", false},
      {"<html>502 Bad Gateway</html>", false},
      {"<Downloader><Download_url>http://x/</Download_url>", false},  // no closing tag
      {"</Downloader><Downloader>", false},                            // closing tag first
      {"<Downloader><Download_url>http://x/</Downloader>", true},      // malformed inside
  };
  for (const Case& k : cases) {
    CConfigure c = Embedded();
    EXPECT_EQ(c.storeAnswer(k.body), k.stored) << k.body;
    EXPECT_FALSE(c.parseDownloadInfo()) << k.body;
    EXPECT_EQ(c.ConfigState, 1);
    EXPECT_EQ(c.ConfigSource, 0);
    EXPECT_EQ(c.Download_url, kPrimary);
    EXPECT_TRUE(c.RemotePaths.empty());
    // What the install worker then does: the embedded file becomes the source.
    c.loadFromPage(page_, true);
    EXPECT_EQ(c.ConfigState, 2);
    EXPECT_EQ(c.RemotePaths, std::vector<std::string>{kExtra});
  }
}

// A rejected storeAnswer leaves the previously stored answer in place, so the parse still yields
// "aa".
TEST(Configure, AnAnswerWithoutItsClosingTagKeepsThePreviousOne) {
  CConfigure c(1, 2, 3);
  ASSERT_TRUE(c.storeAnswer("<Downloader><Md5>aa</Md5></Downloader>"));
  EXPECT_FALSE(c.storeAnswer("<Downloader><Md5>bb</Md5>"));
  ASSERT_TRUE(c.parseDownloadInfo());
  EXPECT_EQ(c.Md5, "aa");
}

// Without the settings file, sites 54, 93, 118, 127, 133 and 290 map to "cn", while 74, 0 and 134
// map to "com". With the file, every listed site maps to "test".
TEST(Configure, EndpointBySettingsFileAndSite) {
  struct Case {
    bool cfg;
    int site;
    const char* name;
  } cases[] = {{false, 74, "com"},  {false, 54, "cn"},   {false, 93, "cn"},   {false, 118, "cn"},
               {false, 127, "cn"},  {false, 133, "cn"},  {false, 290, "cn"},  {false, 0, "com"},
               {false, 134, "com"}, {true, 133, "test"}, {true, 74, "test"}};
  for (const Case& k : cases)
    EXPECT_STREQ(CConfigure::endpointName(k.cfg, k.site), k.name) << k.site << " " << k.cfg;

  // The settings file beside the program is what switches to the test endpoint.
  std::string dir = testutil::MakeTempDir();
  // The program path override makes HasDownloaderCfg look for the settings file in the fresh
  // temporary folder. Only the file's presence is checked, so the test gets "cn" before it is
  // written and "test" after.
  testutil::ScopedProgramPath program(dir + "/vexlor_installer");
  EXPECT_STREQ(CConfigure::endpointName(FuntionImpl::HasDownloaderCfg(), 133), "cn");
  ASSERT_TRUE(platform::WriteFileAtomic(dir + "/qv_downloader.cfg", "[Settings]\n"));
  EXPECT_STREQ(CConfigure::endpointName(FuntionImpl::HasDownloaderCfg(), 133), "test");
}

// Versions below 10.0, including 9.99, get the package-type suffix; 10.0 and above get none.
TEST(Configure, RequestAddressAndTheOldSystemSuffix) {
  struct Case {
    float version;
    const char* suffix;
  } cases[] = {{6.1f, "&package_type=5"}, {6.3f, "&package_type=5"}, {9.99f, "&package_type=5"},
               {10.0f, ""}, {11.0f, ""}};
  for (const Case& k : cases) EXPECT_EQ(CConfigure::packageTypeSuffix(k.version), k.suffix) << k.version;

  EXPECT_EQ(CConfigure::formatQueryUrl("https://update.vexlor.com", 1033, 168, 74, ""),
            "https://update.vexlor.com/queryDownloader?LanguageId=1033&SoftWareID=168&SiteID=74");
  // A trailing slash on the base is not doubled. The parameters go in the order language,
  // downloader id, site. A negative site prints as -1, and the suffix goes last.
  EXPECT_EQ(CConfigure::formatQueryUrl("http://127.0.0.1:8080/", 1041, 277, -1, "&package_type=5"),
            "http://127.0.0.1:8080/queryDownloader?LanguageId=1041&SoftWareID=277&SiteID=-1"
            "&package_type=5");
}

// Only code 6 (resolve failure) and 28 (time-out) produce a flow-error label. Every other code
// listed, including 0, yields null.
TEST(Configure, OnlyResolveFailuresAndTimeOutsAreFlowErrors) {
  EXPECT_STREQ(CConfigure::flowErrorLabel(6), "DL003");
  EXPECT_STREQ(CConfigure::flowErrorLabel(28), "DL002");
  for (int code : {0, 1, 3, 7, 22, 35, 52, 56, 60})
    EXPECT_EQ(CConfigure::flowErrorLabel(code), nullptr) << code;
}

// Milliseconds are divided down to whole seconds without rounding, so 1999 gives "1" and 61500
// gives "61".
TEST(Configure, TimingLabelIsWholeSecondsTruncated) {
  struct Case {
    long long ms;
    const char* label;
  } cases[] = {{0, "0"}, {999, "0"}, {1000, "1"}, {1999, "1"}, {61500, "61"}};
  for (const Case& k : cases) EXPECT_EQ(CConfigure::elapsedLabel(k.ms), k.label) << k.ms;
}

// Each printContent call writes 17 lines, a header and then 16 fields, so three calls give 51. The
// headers of the second and third calls land at 17 and 34. The Remote Path line shows
// Download_url, not RemotePaths.
TEST_F(MainPage, PrintContentWritesTheRecordInItsOrder) {
  std::string file = testutil::MakeTempDir() + "/print.log";
  diaglog::Configure(file, false);
  CConfigure c = Embedded();
  c.printContent();
  c.ConfigSource = 2;
  c.printContent();
  c.ConfigSource = 1;
  c.printContent();
  // Flushing is needed before reading the file, or the last records may not be on disk yet.
  el::Loggers::flushAll();
  std::vector<std::string> msgs;
  std::istringstream in(testutil::ReadAll(file));
  for (std::string line; std::getline(in, line);) {
    // Everything up to the first ") " is the logger's prefix and is cut off so that only the
    // message is compared.
    size_t p = line.find(") ");
    msgs.push_back(p == std::string::npos ? line : line.substr(p + 2));
  }
  ASSERT_EQ(msgs.size(), 51u);
  const std::vector<std::string> expected = {
      " Configure Load From Nothing! ",
      " [File ContentLength]: 0",
      " [Downloader Id]: 168",
      " [SoftWare Id]: 0",
      " [Site Id]: 74",
      " [Language Id]: 1033",
      " [Software Name]: Vexlor Screen Recorder",
      " [Software Version]: 1.0.0.0",
      std::string(" [Remote Path]: ") + kPrimary,
      " [MD5 String]: ",
      " [Process Name]: VexlorScreenRecorder.exe",
      " [Install Url]: ",
      " [Banner Url]: ",
      " [Licensefile Url]: ",
      std::string(" [Extra Download Url]: ") + kExtra,
      " [Cnet Download Url]: ",
      " [MD5 Extra String]: "};
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(msgs[i], expected[i]) << i;
  EXPECT_EQ(msgs[0], expected[0]);
  EXPECT_EQ(msgs[17], " Configure Load From File! ");
  EXPECT_EQ(msgs[34], " Configure Load From XML! ");
}

// The entry's pre-read of the embedded file.
package::SkinPackage& WithConfigure(package::SkinPackage& pkg, const std::string& configureXml) {
  // The zip holds only configure/configure.xml. EXPECT rather than ASSERT lets a failed build go
  // on and be read as an empty package.
  std::string zip;
  EXPECT_TRUE(package::BuildZip({{"configure/configure.xml", configureXml}}, zip));
  EXPECT_TRUE(pkg.Open(zip));
  return pkg;
}

// The real skin yields the id both as raw text and as a number, along with MainPid 3280 and the
// 32-bit support flag "0".
TEST(StartupValues, TheEmbeddedFileOfThisCopy) {
  package::SkinPackage skin;
  ASSERT_TRUE(skin.Open(testutil::SkinZipBytes()));
  StartupValues v = ReadStartupValues(skin);
  EXPECT_EQ(v.downloaderIdText, "168");
  EXPECT_EQ(v.downloaderId, 168);
  EXPECT_EQ(v.siteId, 74);
  EXPECT_EQ(v.softwareName, "Vexlor Screen Recorder");
  EXPECT_EQ(v.softwareVersion, "1.0.0.0");
  EXPECT_EQ(v.mainPid, 3280);
  EXPECT_EQ(v.support32System, "0");
  // The primary address is on the "dl." host: the extra one is taken.
  EXPECT_EQ(v.startupDownloadUrl, kExtra);
}

TEST(StartupValues, FirstNonCdnAddressAndAttributesByPosition) {
  package::SkinPackage pkg;
  // Address labels are scanned in document order, and the first non-empty address not on a "cdn."
  // host is taken. That skips the empty one and the cdn one, and takes b/setup_a.exe ahead of the
  // later c.exe. The id text stays raw while the number stops at the letters. The lowercase
  // downloader_id label does not replace the earlier value.
  WithConfigure(pkg,
                "<VerticalLayout><VerticalLayout name=\"Product_config\">"
                "<Label key=\"Download_url\" value=\"\" />"
                "<Label key=\"Extra_download_url\" value=\"https://cdn.x.com/a.exe\" />"
                "<Label key=\"Download_url\" value=\"https://www.x.com/b/setup_a.exe\" />"
                "<Label key=\"Extra_download_url\" value=\"https://www.x.com/c.exe\" />"
                "<Label key=\"Downloader_id\" value=\"277abc\" />"
                "<Label text=\"Site_id\" name=\"9\" />"
                "<Label key=\"MainPid\" />"
                "<Label key=\"downloader_id\" value=\"1\" />"
                "</VerticalLayout><VerticalLayout><Label key=\"Site_id\" value=\"5\" /></VerticalLayout>"
                "</VerticalLayout>");
  StartupValues v = ReadStartupValues(pkg);
  EXPECT_EQ(v.startupDownloadUrl, "https://www.x.com/b/setup_a.exe");
  EXPECT_EQ(v.downloaderIdText, "277abc");
  EXPECT_EQ(v.downloaderId, 277);
  // Taken by position, whatever the attributes are called; the later child is not read.
  EXPECT_EQ(v.siteId, 9);
  EXPECT_EQ(v.mainPid, 0);
}

// A file that is empty, lacks Product_config or is not XML leaves every field empty or 0. So does
// a package that has no file at all.
TEST(StartupValues, MissingPiecesLeaveEverythingEmpty) {
  for (const char* xml : {"", "<VerticalLayout />", "not xml <"}) {
    package::SkinPackage pkg;
    WithConfigure(pkg, xml);
    StartupValues v = ReadStartupValues(pkg);
    EXPECT_EQ(v.downloaderIdText, "") << xml;
    EXPECT_EQ(v.downloaderId, 0);
    EXPECT_EQ(v.startupDownloadUrl, "");
  }
  package::SkinPackage none;
  StartupValues v = ReadStartupValues(none);
  EXPECT_EQ(v.siteId, 0);
  EXPECT_EQ(v.softwareName, "");
}

// The request over real HTTP(S) to the simulator. The three endpoints are deployment
// settings; each is given its own *.vexlor.localhost name so that the Host header
// tells which one was asked.
class DownloadInfoService : public MainPage {
 protected:
  // After the page loads, the simulator starts. The com and cn endpoint settings point to it over
  // HTTPS and test over plain HTTP, and the simulator's certificate authority is trusted. The
  // program path moves to a fresh folder so the settings file is looked for there.
  void SetUp() override {
    MainPage::SetUp();
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(TrustSimulatorCa(sim_, {{"DownloadInfo.com", sim_.HttpsUrl("", "com.vexlor.localhost")},
                                        {"DownloadInfo.cn", sim_.HttpsUrl("", "cn.vexlor.localhost")},
                                        {"DownloadInfo.test", sim_.HttpUrl("", "test.vexlor.localhost")}}));
    folder_ = testutil::MakeTempDir("prog");
    program_ = std::make_unique<testutil::ScopedProgramPath>(folder_ + "/vexlor_installer");
  }
  void TearDown() override {
    // The program path override is released before the simulator stops.
    program_.reset();
    sim_.Stop();
  }
  // The usage events queued since `from`.
  static std::vector<UserLogRecord> EventsSince(size_t from) {
    std::vector<UserLogRecord> all = CSingleUserLog::Instance()->Ga4Queue();
    return std::vector<UserLogRecord>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }
  MakerSim sim_;
  std::string folder_;
  std::unique_ptr<testutil::ScopedProgramPath> program_;
};

TEST_F(DownloadInfoService, EndpointPerSiteAndSettingsFile) {
  sim_.SetDownloadInfo("<Downloader><Md5>aa</Md5></Downloader>");
  struct Case {
    int site;
    bool cfg;
    const char* host;
    bool tls;
  } cases[] = {{74, false, "com.vexlor.localhost", true},
               {133, false, "cn.vexlor.localhost", true},
               {290, false, "cn.vexlor.localhost", true},
               {133, true, "test.vexlor.localhost", false},
               {74, true, "test.vexlor.localhost", false}};
  for (const Case& k : cases) {
    // Each case first removes the settings file, so a "test" case cannot leak into the next one.
    std::remove((folder_ + "/qv_downloader.cfg").c_str());
    if (k.cfg) testutil::WriteAll(folder_ + "/qv_downloader.cfg", "[Settings]\n");
    sim_.ClearRequests();
    CConfigure c(168, 1033, k.site);
    // A single ask sends exactly one GET and returns 1. The Host header has its port cut off
    // before being compared with the expected name.
    EXPECT_EQ(install::AskDownloadInfo(c, false), 1);
    std::vector<SimRequest> rq = sim_.RequestsTo("/queryDownloader");
    ASSERT_EQ(rq.size(), 1u) << k.site;
    EXPECT_EQ(rq[0].method, "GET");
    EXPECT_EQ(rq[0].Header("Host").substr(0, rq[0].Header("Host").find(':')), k.host) << k.site;
    EXPECT_EQ(rq[0].tls, k.tls) << k.site;
    // Language, then the downloader id (not the software id), then the site; this
    // system ranks as current, so no old-system suffix.
    EXPECT_EQ(rq[0].query, "LanguageId=1033&SoftWareID=168&SiteID=" + std::to_string(k.site));
    // getQueryUrl holds the full address that was actually asked, including the query.
    EXPECT_EQ(c.getQueryUrl(), sim_.Url("/queryDownloader?" + rq[0].query, k.tls, k.host));
    ASSERT_TRUE(c.parseDownloadInfo());
    EXPECT_EQ(c.Md5, "aa");
  }
}

// The answer carries an XML declaration and CRLF line ends. Only Md5, Filesize and Download_url
// are overridden, and the CR in the address is stripped. RemotePaths still holds only the extra
// address, because the new download address is on a "cdn." host.
TEST_F(DownloadInfoService, AnAnswerOverridesTheEmbeddedValuesAndIsTimed) {
  testutil::WriteAll(folder_ + "/qv_downloader.cfg", "[Settings]\n");
  sim_.SetDownloadInfo(
      "<?xml version=\"1.0\"?>\r\n<Downloader>\r\n<Md5>0123456789abcdef0123456789abcdef</Md5>\r\n"
      "<Download_url>https://cdn.vexlor.com/VexlorScreenRecorder_setup.exe\r\n</Download_url>\r\n"
      "<Filesize>104857600</Filesize>\r\n</Downloader>\r\n");
  std::string logFile = testutil::MakeTempDir() + "/q.log";
  diaglog::Configure(logFile, false);
  CConfigure c = Embedded();
  size_t before = CSingleUserLog::Instance()->Ga4Queue().size();
  // With true, the single usage event is the Sync timing event, whose label is a whole number of
  // seconds.
  install::AskDownloadInfo(c, true);
  ASSERT_TRUE(c.parseDownloadInfo());
  EXPECT_EQ(c.ConfigState, 2);
  EXPECT_EQ(c.ConfigSource, 1);
  EXPECT_EQ(c.Md5, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(c.Filesize, 104857600);
  EXPECT_EQ(c.Download_url, "https://cdn.vexlor.com/VexlorScreenRecorder_setup.exe");
  EXPECT_EQ(c.Extra_download_url, kExtra);
  EXPECT_EQ(c.RemotePaths, std::vector<std::string>{kExtra});

  std::vector<UserLogRecord> ev = EventsSince(before);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].category, "Other");
  EXPECT_EQ(ev[0].action, "SyncGetCbsTime");
  EXPECT_TRUE(std::regex_match(ev[0].label, std::regex("[0-9]+"))) << ev[0].label;

  el::Loggers::flushAll();
  std::string log = testutil::ReadAll(logFile);
  // The log line reports the endpoint name, result code 0 and a whole number of seconds.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\)  GetCbsInfo New interface\(test\): 0, \d+, .+, 10)")))
      << log;
}

// A 503 error page without the envelope is not stored, so the first answer survives. Process_name
// stays embedded because no parse runs here.
TEST_F(DownloadInfoService, AFailedRequestKeepsThePreviousAnswer) {
  sim_.SetDownloadInfo("<Downloader><Process_name>Other.exe</Process_name></Downloader>");
  CConfigure c = Embedded();
  install::AskDownloadInfo(c, false);
  ASSERT_TRUE(c.storedAnswer().has_value());
  const std::string first = *c.storedAnswer();

  // The service fails: an error page without the markers, then a refused connection.
  sim_.SetDownloadInfo("<html>busy</html>", 503);
  install::AskDownloadInfo(c, false);
  EXPECT_EQ(*c.storedAnswer(), first);
  // The com endpoint, used for site 74, is re-pointed at a port that refuses connections.
  ASSERT_TRUE(TrustSimulatorCa(sim_, {{"DownloadInfo.com",
                                       "http://127.0.0.1:" + std::to_string(RefusedPort())}}));
  size_t before = CSingleUserLog::Instance()->Ga4Queue().size();
  install::AskDownloadInfo(c, false);
  EXPECT_EQ(*c.storedAnswer(), first);
  std::vector<UserLogRecord> ev = EventsSince(before);
  // A refused connection is no flow error; only the timing event is reported.
  ASSERT_EQ(ev.size(), 1u);
  // With false the timing event is the Async one. A refused connection adds no FlowError.
  EXPECT_EQ(ev[0].action, "AsyncGetCbsTime");
  EXPECT_EQ(c.Process_name, "VexlorScreenRecorder.exe");

  // Without any answer the parse fails and the embedded file is what remains.
  CConfigure fresh = Embedded();
  // A record that never received an answer cannot be parsed, so the embedded address remains.
  install::AskDownloadInfo(fresh, false);
  EXPECT_FALSE(fresh.storedAnswer().has_value());
  EXPECT_FALSE(fresh.parseDownloadInfo());
  EXPECT_EQ(fresh.ConfigState, 1);
  EXPECT_EQ(fresh.Download_url, kPrimary);
}

// A silent server and a port that never completes the connection both end by time-out, with code
// 28, a DL002 flow error and a 300 ms limit. An endless body and a body of 2 MiB, more than the 1
// MiB cap, both end with code 23 and no flow error. Those two get 60 s so that only the size limit
// can stop them.
TEST_F(DownloadInfoService, AnAnswerCutByTheTimeOrSizeLimitFallsBackToTheEmbeddedFile) {
  const std::string answer = "<Downloader><Process_name>Other.exe</Process_name></Downloader>";
  RawServer silent(RawServer::Mode::Silent);
  RawServer endless(RawServer::Mode::Endless, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n" + answer);
  SilentPort unconnectable;
  ASSERT_GT(silent.Port(), 0);
  ASSERT_GT(endless.Port(), 0);
  ASSERT_GT(unconnectable.Port(), 0);
  sim_.SetDownloadInfo(answer + std::string(2 << 20, ' '));  // a whole answer, but over 1 MiB
  struct Case {
    const char* name;
    std::string endpoint;
    int code;
    const char* flowError;
    int timeLimitMs;  // the cases ended by the size limit get time enough on a loaded machine
  } cases[] = {
      {"accepts and says nothing", silent.Url(""), 28, "DL002", 300},
      {"never completes the connection",
       "http://127.0.0.1:" + std::to_string(unconnectable.Port()), 28, "DL002", 300},
      {"answers without end", endless.Url(""), 23, nullptr, 60000},
      {"answers more than 1 MiB", sim_.HttpUrl(""), 23, nullptr, 60000},
  };
  for (const Case& k : cases) {
    // The time limit is set for this case only and goes back to 0 when the iteration ends.
    testutil::ScopedOverride limit(CConfigure::OverrideQueryTimeLimit, k.timeLimitMs, 0);
    ASSERT_TRUE(TrustSimulatorCa(sim_, {{"DownloadInfo.com", k.endpoint}}));
    testutil::LogCapture log;
    CConfigure c = Embedded();
    const size_t before = CSingleUserLog::Instance()->Ga4Queue().size();
    EXPECT_EQ(install::AskDownloadInfo(c, true), 1);
    EXPECT_TRUE(log.Has("GetCbsInfo New interface(com): " + std::to_string(k.code) + ", "))
        << k.name << "\n" << log.Text();
    EXPECT_FALSE(c.storedAnswer().has_value()) << k.name;
    EXPECT_FALSE(c.parseDownloadInfo()) << k.name;
    EXPECT_EQ(c.ConfigState, 1) << k.name;
    EXPECT_EQ(c.Process_name, "VexlorScreenRecorder.exe") << k.name;
    std::vector<UserLogRecord> ev = EventsSince(before);
    // When there is a flow error, it is queued before the Sync timing event.
    ASSERT_EQ(ev.size(), k.flowError ? 2u : 1u) << k.name;
    if (k.flowError) {
      EXPECT_EQ(ev[0].action, "FlowError");
      EXPECT_EQ(ev[0].label, k.flowError);
    }
    EXPECT_EQ(ev.back().action, "SyncGetCbsTime");
  }
  // Each raw server saw exactly one request head, so a failed ask does not retry.
  EXPECT_EQ(silent.Heads().size(), 1u);
  EXPECT_EQ(endless.Heads().size(), 1u);
}

}  // namespace
