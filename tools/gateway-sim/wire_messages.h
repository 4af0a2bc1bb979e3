// What a field gateway reads and writes on the broker: the adapter's signed
// transfer messages on the control topic, the answers on the output topic,
// the gateway's sub-device configuration, and the adapter's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway-sim/building.h"

namespace gateway_sim {

inline constexpr std::string_view kControlTopicFilter = "/orvex/device/control/+/TTMsg";
inline constexpr std::string_view kAppStateTopic = "/app/orvex/state/AppStateReport";

std::string ConfigTopic(std::string_view gatewayId);  // /orvex/device/report/GW/IotCfg
std::string AnswerTopic(std::string_view gatewayId);  // /iot/output/GW

// The gateway id of /orvex/device/control/GW/TTMsg; nothing for other topics.
std::optional<std::string> GatewayOfControlTopic(std::string_view topic);

// One frame from the adapter.
struct TransferFrame {
  std::optional<int64_t> ts;
  std::optional<std::string> token;
  uint16_t id = 0;
  uint8_t resIndex = 0;
  std::string msg;
};

// Nothing unless the body is an object with "id" (0..65535), "resIndex"
// (0..255) and "msg" (text).
std::optional<TransferFrame> ParseTransferFrame(std::string_view body);

// {"primative":"TTMsg","id":..,"resIndex":..,"msg":".."}
std::string AnswerBody(uint16_t id, uint8_t resIndex, std::string_view msg);

// {"primative":"IotCfg","iots":[{"id":..,"type":..,"name":"..","vID":..,"pID":..,"uri":".."},...]}
std::string ConfigBody(const GatewayConfig& gateway);

// True for the adapter's state message with "state" "online".
bool IsOnlineState(std::string_view body);

}  // namespace gateway_sim
