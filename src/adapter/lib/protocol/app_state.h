// The adapter's own presence message: the "online" hello and "offline" will.
#pragma once

#include <string>

#include "adapter/lib/protocol/envelope.h"
#include "adapter/lib/protocol/imsg.h"

namespace adapter::protocol {

using APPState = std::string;
inline constexpr const char* kAPPStateOnline = "online";
inline constexpr const char* kAPPStateOffline = "offline";
inline constexpr const char* kAPPNameAdapter = "adapter";

// Never signed: its Auth keys are written with zero values.
// Kept on purpose: docs/compatibility.md#json-bodies
class APPStateInfo : public IMsg {
 public:
  MsgHead Head;
  APPState State;    // "state"
  std::string Name;  // "app_name"

  // Topic "/app/orvex/state/AppStateReport"; `id` is not used.
  std::pair<std::string, Error> PackMQTTMsg(const std::string& id, mqtt::Message& message) override;
};

}  // namespace adapter::protocol
