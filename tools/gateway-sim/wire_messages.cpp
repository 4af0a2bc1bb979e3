/*
 * Builds and parses the topic and JSON strings a simulated gateway exchanges with the adapter.
 * Control topics reduce to a gateway id and bodies to a TransferFrame, and malformed input gives
 * nullopt, not an exception, through nlohmann's non-throwing parse and is_discarded. Answer and
 * configuration bodies are formatted here as well.
 */
#include "gateway-sim/wire_messages.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace gateway_sim {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kControlPrefix = "/orvex/device/control/";
constexpr std::string_view kTransferSuffix = "/TTMsg";

// Accepts only unsigned JSON integers that fit T. For example, an id of 70000 or -1 gives nothing
// instead of being truncated.
template <class T>
std::optional<T> Unsigned(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  const auto value = it->get<uint64_t>();
  if (value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(value);
}

}  // namespace

std::string ConfigTopic(std::string_view gatewayId) { return fmt::format("/orvex/device/report/{}/IotCfg", gatewayId); }

std::string AnswerTopic(std::string_view gatewayId) { return fmt::format("/iot/output/{}", gatewayId); }

std::optional<std::string> GatewayOfControlTopic(std::string_view topic) {
  if (!topic.starts_with(kControlPrefix) || !topic.ends_with(kTransferSuffix)) return std::nullopt;
  // Requires at least one character between the prefix and the suffix, which also rules out topics
  // where the two would overlap.
  if (topic.size() <= kControlPrefix.size() + kTransferSuffix.size()) return std::nullopt;
  std::string_view id =
      topic.substr(kControlPrefix.size(), topic.size() - kControlPrefix.size() - kTransferSuffix.size());
  // A slash inside the id would mean more than one topic level, which the single-level '+' filter
  // does not match.
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}

std::optional<TransferFrame> ParseTransferFrame(std::string_view body) {
  json object = json::parse(body, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  auto id = Unsigned<uint16_t>(object, "id");
  auto resIndex = Unsigned<uint8_t>(object, "resIndex");
  auto msg = object.find("msg");
  if (!id || !resIndex || msg == object.end() || !msg->is_string()) return std::nullopt;
  TransferFrame frame{std::nullopt, std::nullopt, *id, *resIndex, msg->get<std::string>()};
  // ts and token are optional and are ignored when they have the wrong type. Such a frame then
  // counts as a bad token only when checking is on.
  if (auto ts = object.find("ts"); ts != object.end() && ts->is_number_integer()) frame.ts = ts->get<int64_t>();
  if (auto token = object.find("token"); token != object.end() && token->is_string()) {
    frame.token = token->get<std::string>();
  }
  return frame;
}

std::string AnswerBody(uint16_t id, uint8_t resIndex, std::string_view msg) {
  // The frame text is hexadecimal digits only, so it needs no escaping.
  return fmt::format(R"({{"primative":"TTMsg","id":{},"resIndex":{},"msg":"{}"}})", id, resIndex, msg);
}

std::string ConfigBody(const GatewayConfig& gateway) {
  // ordered_json keeps keys in insertion order, so the body follows the documented field order.
  ordered_json iots = ordered_json::array();
  for (const auto& device : gateway.devices) {
    iots.push_back({{"id", device.id},
                    {"type", device.type},
                    {"name", device.name},
                    {"vID", device.vendorID},
                    {"pID", device.productID},
                    {"uri", device.uri}});
  }
  ordered_json body{{"primative", "IotCfg"}, {"iots", std::move(iots)}};
  return body.dump();
}

bool IsOnlineState(std::string_view body) {
  json object = json::parse(body, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return false;
  auto state = object.find("state");
  return state != object.end() && state->is_string() && state->get<std::string>() == "online";
}

}  // namespace gateway_sim
