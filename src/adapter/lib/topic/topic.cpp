// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "adapter/lib/topic/topic.h"

#include <fmt/format.h>

#include "adapter/lib/log/log.h"
#include "adapter/lib/system/utils/split.h"

namespace adapter::topic {
namespace {

// Topics begin with '/', so Split gives an empty first segment and the app name is seg[1]. For
// example, "/iot/input/gw1" has four segments.
constexpr size_t kMinimumSegments = 4;
constexpr size_t kMinimumSegmentsWithKind = 5;

// Both helpers log the topic and return the shared kInvalidTopic error with no value.
std::pair<std::optional<Value>, Error> TooShort(std::string_view topic) {
  log::Warnf("[PROTOCOL V3]topic error, must split by '/', topic:%s", topic);
  return {std::nullopt, kInvalidTopic};
}

std::pair<std::optional<Value>, Error> Unknown(std::string_view topic) {
  log::Warnf("invalid topic :%s", topic);
  return {std::nullopt, kInvalidTopic};
}

std::string SegmentOrEmpty(const std::vector<std::string>& segments, size_t index) {
  return index < segments.size() ? segments[index] : std::string();
}

}  // namespace

std::string ToString(const Value& value) {
  // Doubled braces are literal braces in fmt, which gives "&{src app direction id primitive}".
  return fmt::format("&{{{} {} {} {} {}}}", value.src, value.AppName, value.Direction, value.ID, value.Primitive);
}

// Kept on purpose: docs/compatibility.md#topics
std::pair<std::optional<Value>, Error> GetTopicValue(std::string_view topic) {
  const std::vector<std::string> seg = utils::Split(topic, "/");
  if (seg.size() < kMinimumSegments) return TooShort(topic);

  Value value;
  value.src = std::string(topic);
  value.AppName = seg[1];
  const std::string& app = seg[1];

  // The app scheme takes only a primitive, from seg[4]. The iot scheme takes a direction and an id
  // but never a primitive.
  if (app == "app") {
    value.Primitive = SegmentOrEmpty(seg, 4);
  } else if (app == "iot") {
    value.Direction = seg[2];
    value.ID = seg[3];
  } else if (app == "orvex") {
    // For example, in "/orvex/device/report/gw1/p" the kind in seg[3] sets the direction, seg[4]
    // is the id and the optional seg[5] is the primitive.
    if (seg.size() < kMinimumSegmentsWithKind) return TooShort(topic);
    const std::string& kind = seg[3];
    if (kind == "config" || kind == "control") {
      value.Direction = std::string(kDirectionInput);
    } else if (kind == "report") {
      value.Direction = std::string(kDirectionOutput);
    } else {
      return Unknown(topic);
    }
    value.ID = seg[4];
    value.Primitive = SegmentOrEmpty(seg, 5);
  } else if (app == "protocol") {
    if (seg.size() < kMinimumSegmentsWithKind) return TooShort(topic);
    // Only the state kind is accepted, and its direction is always output.
    if (seg[3] != "state") return Unknown(topic);
    value.Direction = std::string(kDirectionOutput);
    value.ID = seg[4];
  } else {
    // For any other app name, seg[2] is the direction, seg[3] the id, and seg[4] the primitive if
    // present.
    value.Direction = seg[2];
    value.ID = seg[3];
    value.Primitive = SegmentOrEmpty(seg, 4);
  }
  return {std::move(value), Error()};
}

}  // namespace adapter::topic
