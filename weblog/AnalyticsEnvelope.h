// The analytics envelope around one event document.
#pragma once
#include <json/json.h>

#include <string>

namespace weblog {

struct EnvelopeFacts {
  std::string uid, sessionId, osVersion;
  long long timestampMs = 0;
};

// Members the document lacks take their defaults; a document that is not a JSON object
// counts as an empty one. `start` only when the document has `entry`, `monitor` only when
// it has `monitor_type`.
Json::Value Envelope(const std::string& jsonText, const EnvelopeFacts& facts);

}  // namespace weblog
