// The channel table of this build: 29 site ids, 26 channels. Edit here for another
// maker's channels; the lookup rules live in Channel.cpp.
#include "system/ChannelTable.h"

namespace channeldata {

// Rows may come in any order because every site id appears once; were an id repeated, ChannelName
// would use only its first row. Marker texts must be lower case, since the address is lower-cased
// before matching. For example, site 84 with an address holding "screencapturebing." gets its base
// name plus "-Bing", and site 147 with "videoconverterfree." gets its base name plus "-Free".
// TrafficKind keeps its own list of site ids and reads nothing from here.
const ChannelRow kChannelRows[] = {
    // site id, base name, Bing, extra Bing marker, Yahoo, online suffix, free marker, free suffix
    {2, "Vexlor-Store", true, nullptr, false, nullptr, nullptr, nullptr},
    {8, "Vexlor-Ads", true, nullptr, true, nullptr, nullptr, nullptr},
    {12, "Vexlor-Home", false, nullptr, false, nullptr, nullptr, nullptr},
    {23, "Vexlor-Blog", false, nullptr, false, nullptr, nullptr, nullptr},
    {54, "Vexlor-CN", false, nullptr, false, nullptr, nullptr, nullptr},
    {61, "Vexlor-Support", false, nullptr, false, nullptr, nullptr, nullptr},
    {74, "Vexlor-Recorder", true, nullptr, true, nullptr, nullptr, nullptr},
    {84, "Vexlor-Capture", true, "screencapturebing.", false, nullptr, nullptr, nullptr},
    {93, "Vexlor-CN", false, nullptr, false, nullptr, nullptr, nullptr},
    {101, "Vexlor-JP", false, nullptr, false, nullptr, nullptr, nullptr},
    {118, "Vexlor-DE", false, nullptr, false, nullptr, nullptr, nullptr},
    {133, "Vexlor-Editor", false, nullptr, false, "-Online", nullptr, nullptr},
    {147, "Vexlor-Converter", false, nullptr, false, nullptr, "videoconverterfree.", "-Free"},
    {162, "Vexlor-FR", false, nullptr, false, nullptr, nullptr, nullptr},
    {175, "Vexlor-ES", false, nullptr, false, nullptr, nullptr, nullptr},
    {206, "Vexlor-Store", false, nullptr, false, nullptr, nullptr, nullptr},
    {218, "Vexlor-Affiliate", false, nullptr, false, nullptr, nullptr, nullptr},
    {247, "Vexlor-Reviews", false, nullptr, false, nullptr, nullptr, nullptr},
    {261, "Vexlor-Download-Center", false, nullptr, false, nullptr, nullptr, nullptr},
    {290, "Quorvelane-CN", false, nullptr, false, nullptr, nullptr, nullptr},
    {293, "Vexlor-Search", false, nullptr, true, nullptr, nullptr, nullptr},
    {305, "Vexlor-Display", true, nullptr, false, nullptr, nullptr, nullptr},
    {312, "Quorvelane", false, nullptr, false, nullptr, nullptr, nullptr},
    {327, "Quorvelane-Store", false, nullptr, false, nullptr, nullptr, nullptr},
    {338, "Vexlor-Video-Ads", false, nullptr, false, nullptr, nullptr, nullptr},
    {341, "Vexlor-Education", false, nullptr, false, nullptr, nullptr, nullptr},
    {354, "Quorvelane-CN", false, nullptr, false, nullptr, nullptr, nullptr},
    {366, "Vexlor-Partners", false, nullptr, false, nullptr, nullptr, nullptr},
    {380, "Vexlor-Mobile", false, nullptr, false, nullptr, nullptr, nullptr},
};

// Derived from the array's size, so adding or removing a row needs no other edit; the header's
// extern declaration, included above, gives this namespace-scope const external linkage, without
// which other files could not link to it.
const std::size_t kChannelRowCount = sizeof(kChannelRows) / sizeof(kChannelRows[0]);

}  // namespace channeldata
