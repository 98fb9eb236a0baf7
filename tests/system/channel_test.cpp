// Channel detection: traffic kinds, channel names with their marker variants.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "system/Channel.h"
#include "system/ChannelTable.h"

namespace {

using namespace FuntionImpl;

// Every site not in the CN or PPC lists, including 0, negative numbers and unlisted large ones, is
// expected to come out as "SEO".
TEST(Channel, TrafficKinds) {
  for (int site : {54, 93, 290, 354}) EXPECT_EQ(TrafficKind(site), "CN") << site;
  for (int site : {2, 8, 74, 84, 206, 293, 305, 338}) EXPECT_EQ(TrafficKind(site), "PPC") << site;
  for (int site : {0, 1, 12, 133, 9999, -5}) EXPECT_EQ(TrafficKind(site), "SEO") << site;
}

TEST(Channel, NamesAndVariants) {
  const std::string base = "http://dl.vexlor.com/recorder/";
  // Each case pairs a site and a download URL with the expected channel name; the URL's file name
  // chooses a Bing, Yahoo, Online or Free variant only where that site's row allows it.
  struct {
    int site;
    std::string url;
    const char* name;
  } cases[] = {
      {74, base + "VexlorScreenRecorder_setup.exe", "Vexlor-Recorder"},
      {74, base + "VexlorScreenRecorder_Bing_setup.exe", "Vexlor-Recorder-Bing"},
      {74, base + "VexlorScreenRecorder_BING.exe", "Vexlor-Recorder-Bing"},
      {74, base + "Recorder_yahoo_bing_setup.exe", "Vexlor-Recorder-Bing"},
      {74, base + "Recorder_Yahoo.exe", "Vexlor-Recorder-Yahoo"},
      {74, base + "Recorderbing.exe", "Vexlor-Recorder"},
      {8, base + "ads_yahoo_setup.exe", "Vexlor-Ads-Yahoo"},
      {84, base + "ScreenCaptureBing.exe", "Vexlor-Capture-Bing"},
      {84, base + "capture_bing_x.exe", "Vexlor-Capture-Bing"},
      {2, base + "ScreenCaptureBing.exe", "Vexlor-Store"},
      {293, base + "x_bing_.exe", "Vexlor-Search"},
      {293, base + "x_yahoo_.exe", "Vexlor-Search-Yahoo"},
      {133, base + "editor_Online_setup.exe", "Vexlor-Editor-Online"},
      {133, base + "editor_bing_setup.exe", "Vexlor-Editor"},
      {147, base + "VideoConverterFree.exe", "Vexlor-Converter-Free"},
      {147, base + "VideoConverter.exe", "Vexlor-Converter"},
      {12, base + "home_bing_yahoo_online.exe", "Vexlor-Home"},
      {54, "", "Vexlor-CN"},
      {9999, base + "x_bing_.exe", "9999"},
      {-3, "", "-3"},
  };
  // The site and URL go into the failure message, so a failed case can be told apart from the
  // rest.
  for (const auto& c : cases) EXPECT_EQ(ChannelName(c.site, c.url), c.name) << c.site << " " << c.url;
}

// Checks the channel table's rows themselves: their count, which variant flags they carry, and the
// endings of their marker strings.
TEST(Channel, TableShape) {
  std::set<int> sites;
  std::set<std::string> bases;
  int bing = 0, yahoo = 0, online = 0, freeEdition = 0, extraBing = 0;
  for (std::size_t i = 0; i < channeldata::kChannelRowCount; ++i) {
    const auto& row = channeldata::kChannelRows[i];
    sites.insert(row.siteId);
    bases.insert(row.baseName);
    bing += row.bingVariant;
    yahoo += row.yahooVariant;
    online += row.onlineSuffix != nullptr;
    freeEdition += row.freeMarker != nullptr;
    if (row.extraBingMarker) {
      ++extraBing;
      EXPECT_TRUE(row.bingVariant);
      // The extra Bing marker must end in "bing.", so it matches only where the dot of the file
      // extension follows straight after it.
      EXPECT_EQ(std::string(row.extraBingMarker).substr(std::string(row.extraBingMarker).size() - 5), "bing.");
    }
    if (row.freeMarker) {
      EXPECT_EQ(std::string(row.freeMarker).substr(std::string(row.freeMarker).size() - 5), "free.");
    }
  }
  // All 29 rows have different site ids, but there are only 26 different base names, so some rows
  // share a base name.
  EXPECT_EQ(channeldata::kChannelRowCount, 29u);
  EXPECT_EQ(sites.size(), 29u);
  EXPECT_EQ(bases.size(), 26u);
  // 5 rows allow a Bing variant, and 1 of them also carries an extra Bing marker.
  EXPECT_EQ(bing, 5);
  EXPECT_EQ(extraBing, 1);
  EXPECT_EQ(yahoo, 3);
  EXPECT_EQ(online, 1);
  EXPECT_EQ(freeEdition, 1);
}

}  // namespace
