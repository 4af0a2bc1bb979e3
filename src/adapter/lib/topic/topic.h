// The topic scheme: "/"-separated segments parsed into direction, gateway id
// and primitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adapter/lib/system/utils/error.h"

namespace adapter::topic {

using APPName = std::string;
using Direction = std::string;

inline constexpr std::string_view kDirectionInput = "input";
inline constexpr std::string_view kDirectionOutput = "output";

// Topic prefixes of what the adapter publishes.
// Kept on purpose: docs/compatibility.md#topics
inline constexpr std::string_view kControlPrefix = "/orvex/device/control/";
inline constexpr std::string_view kReportPrefix = "/orvex/device/report/";
inline constexpr std::string_view kAppStatePrefix = "/app/orvex/state/";

struct Value {
  std::string src;
  topic::APPName AppName;
  topic::Direction Direction;
  std::string ID;
  std::string Primitive;

  const std::string& SrcString() const { return src; }
};

// Printable form in log lines: &{src AppName Direction ID Primitive}.
// Kept on purpose: docs/compatibility.md#log-lines
std::string ToString(const Value& value);

inline const Error kInvalidTopic{"invalid topic"};

// The parsed topic, or the error "invalid topic" (logged).
std::pair<std::optional<Value>, Error> GetTopicValue(std::string_view topic);

}  // namespace adapter::topic
