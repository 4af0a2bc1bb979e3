// One line of the trace: a query with its answer, a control frame, or an
// event of a gateway (its configuration, a sub-device going on- or offline).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "iot-trace/frame_reading.h"

namespace iot_trace {

enum class Kind {
  poll,      // a periodic query
  followUp,  // a query that follows a control frame
  control,   // a control frame: no answer is awaited
  answer,    // an answer without its query (late, or its query unseen)
  presence,  // the adapter reports a sub-device on- or offline
  config,    // the gateway's sub-device list
  command,   // a platform command (IotCtrl) to a sub-device
  decode,    // a frame pair decoded offline
};
std::string_view KindName(Kind kind);

struct Exchange {
  std::chrono::system_clock::time_point time;  // when the frame (or event) was seen
  Kind kind = Kind::poll;
  std::string gateway;
  std::optional<uint16_t> id;
  std::string model;
  int resIndex = 0;
  std::string frame;
  Request request;
  std::optional<std::string> answer;
  std::optional<uint16_t> answerId;  // when the answer names another sub-device
  std::optional<double> rttMs;
  bool decoded = false;  // the driver made a record of the answer
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  std::string valuesText;
  std::vector<std::string> driverSaid;
  std::string report;     // the report that followed: "IotStatus", "IotStatus+ThirdPartEnvsReport"
  std::string note;       // events: what happened
  std::string errorKind;  // empty when nothing went wrong
  std::string error;

  bool failed() const { return !errorKind.empty(); }
  // Awaits an answer: a query, or a command sent as one.
  bool isQuery() const { return kind == Kind::poll || kind == Kind::followUp || (kind == Kind::control && resIndex); }
};

// Error kinds, as the JSON output names them.
inline constexpr const char* kTimeout = "timeout";
inline constexpr const char* kNoReport = "no_report";
inline constexpr const char* kLate = "late";
inline constexpr const char* kUnmatched = "unmatched";
inline constexpr const char* kUnknownDevice = "unknown_device";
inline constexpr const char* kUnknownQuery = "unknown_query";
inline constexpr const char* kUndecoded = "undecoded";

// One line of text; coloured with ANSI escapes when `colour`.
std::string FormatText(const Exchange& exchange, bool colour);
// One JSON object, no line break.
std::string FormatJson(const Exchange& exchange);

}  // namespace iot_trace
