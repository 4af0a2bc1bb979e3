/*
 * Renders one Exchange as a trace line, either as text for a terminal or as a single JSON object.
 * FormatText puts the local clock and the gateway first (except for offline decodes), then the
 * device and the kind, then a body chosen by kind; queries and answers share Outcome for their
 * result. FormatJson writes the same facts keyed by name with a UTC time, leaving out empty fields
 * except error.
 */
#include "iot-trace/exchange.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace iot_trace {
namespace {

using Json = nlohmann::ordered_json;

// These are ANSI SGR escapes; Painter puts kReset after each painted piece so a colour never
// spills into the next field.
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kRed = "\x1b[1;31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kMagenta = "\x1b[35m";
constexpr const char* kCyan = "\x1b[36m";
constexpr const char* kReset = "\x1b[0m";

class Painter {
 public:
  explicit Painter(bool colour) : colour_(colour) {}
  std::string operator()(const char* code, const std::string& text) const {
    return colour_ ? code + text + kReset : text;
  }

 private:
  bool colour_;
};

// The time with milliseconds, in local time or UTC.
std::string ClockText(std::chrono::system_clock::time_point time, bool utc) {
  // This takes the milliseconds within the second, because to_time_t keeps whole seconds only:
  // 12:00:00.042 gives 42, printed as 042.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  if (utc) {
    gmtime_r(&seconds, &parts);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", parts, millis);
  }
  localtime_r(&seconds, &parts);
  return fmt::format("{:%H:%M:%S}.{:03d}", parts, millis);
}

std::string Device(const Exchange& exchange) {
  // Id 7 with model DtSeries gives "#7 DtSeries"; with neither, the field is empty but FormatText
  // still pads it to 16 columns.
  std::string text = exchange.id ? fmt::format("#{}", *exchange.id) : "";
  if (!exchange.model.empty()) text += " " + exchange.model;
  return text;
}

std::string Quoted(const std::vector<std::string>& lines) {
  std::string text;
  // Joins with "; ", so {"a", "b"} gives "a; b".
  for (const auto& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

// What came back, or what went wrong, after the question.
std::string Outcome(const Exchange& exchange, const Painter& paint) {
  std::string text;
  if (exchange.decoded) text += " -> " + paint(kGreen, exchange.valuesText);
  if (exchange.answerId) text += fmt::format(" (the answer names #{})", *exchange.answerId);
  if (exchange.rttMs) text += paint(kDim, fmt::format("  {:.1f} ms", *exchange.rttMs));
  // A failure after decoded values joins them with "; "; when nothing was decoded, it takes the "
  // -> " place itself.
  if (exchange.failed()) text += (exchange.decoded ? "; " : " -> ") + paint(kRed, "FAILED: " + exchange.error);
  // What the driver logged is shown only when there is a failure or no decode.
  if (!exchange.driverSaid.empty() && (exchange.failed() || !exchange.decoded)) {
    text += paint(kDim, " [driver: " + Quoted(exchange.driverSaid) + "]");
  }
  return text;
}

}  // namespace

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::poll:
      return "poll";
    case Kind::followUp:
      return "follow-up";
    case Kind::control:
      return "control";
    case Kind::answer:
      return "answer";
    case Kind::presence:
      return "presence";
    case Kind::config:
      return "config";
    case Kind::command:
      return "command";
    case Kind::decode:
      return "decode";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

std::string FormatText(const Exchange& exchange, bool colour) {
  const Painter paint(colour);
  std::string line;
  // Offline decodes have no capture time or gateway, so those two columns are left out.
  if (exchange.kind != Kind::decode) {
    line = paint(kDim, ClockText(exchange.time, false)) + " " + paint(kCyan, fmt::format("{:<16}", exchange.gateway)) +
           " ";
  }
  line += fmt::format("{:<16} {:<9} ", Device(exchange), KindName(exchange.kind));
  switch (exchange.kind) {
    case Kind::presence:
    case Kind::config:
    case Kind::command:
      return line + paint(kMagenta, exchange.note);
    case Kind::control:
      return line + paint(kYellow, exchange.request.text) + Outcome(exchange, paint);
    case Kind::answer:
      return line + (exchange.answer ? *exchange.answer : "") + Outcome(exchange, paint);
    // Poll, follow-up and decode lines show the question, its outcome and any note in brackets.
    default:
      line += exchange.request.text + Outcome(exchange, paint);
      return exchange.note.empty() ? line : line + paint(kDim, " (" + exchange.note + ")");
  }
}

std::string FormatJson(const Exchange& exchange) {
  Json line;
  line["time"] = ClockText(exchange.time, true);
  line["kind"] = KindName(exchange.kind);
  if (!exchange.gateway.empty()) line["gateway"] = exchange.gateway;
  if (exchange.id) line["id"] = *exchange.id;
  if (!exchange.model.empty()) line["model"] = exchange.model;
  if (!exchange.note.empty()) line["note"] = exchange.note;
  if (!exchange.frame.empty()) {
    // resIndex appears only with a frame, and only when it is nonzero.
    if (exchange.resIndex) line["resIndex"] = exchange.resIndex;
    Json request{{"frame", exchange.frame}, {"text", exchange.request.text}};
    if (exchange.request.function) request["function"] = *exchange.request.function;
    if (exchange.request.reg) request["register"] = *exchange.request.reg;
    // For writes the second word is the value written, so the key says value instead of count.
    if (exchange.request.count) request[exchange.request.write ? "value" : "count"] = *exchange.request.count;
    line["request"] = request;
  }
  if (exchange.answer) {
    Json answer{{"frame", *exchange.answer}};
    if (exchange.answerId) answer["id"] = *exchange.answerId;
    if (exchange.decoded) {
      answer["values"] = exchange.values;
      answer["text"] = exchange.valuesText;
    }
    line["answer"] = answer;
  }
  // 12.34567 ms is written as 12.346.
  if (exchange.rttMs) line["rtt_ms"] = std::round(*exchange.rttMs * 1000) / 1000;  // to the microsecond
  if (!exchange.report.empty()) line["report"] = exchange.report;
  if (!exchange.driverSaid.empty()) line["driver"] = exchange.driverSaid;
  // Error is always present, and is null when nothing failed, so every line carries the key.
  line["error"] = exchange.failed() ? Json{{"kind", exchange.errorKind}, {"text", exchange.error}} : Json();
  // With replace, bytes from the bus that are not UTF-8 become the replacement character instead
  // of making dump throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace iot_trace
