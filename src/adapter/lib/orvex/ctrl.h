// Control commands for one sub-device (primitive "IotCtrl").
// Kept on purpose: docs/compatibility.md#names
#pragma once

#include <cstdint>
#include <optional>

#include "adapter/lib/orvex/message.h"

namespace adapter::orvex {

struct SinglePhaseAirSwitchCtrl {
  std::optional<uint8_t> Switch;  // "switch"
  std::optional<bool> LocalOpt;   // "local_opt"
};

struct RelayCtrl {
  std::optional<uint8_t> Switch;  // "switch"
};

struct InfraredEmitterCtrl {
  std::optional<uint8_t> ModeID;  // "mode_id"
};

struct CurtainSwitchCtrl {
  std::optional<uint8_t> Switch;   // "switch"
  std::optional<uint8_t> Percent;  // "percent"
  std::optional<bool> LocalOpt;    // "local_opt"
};

// Every command member is omitted from JSON when absent.
struct IOTCtrl : IMessage {
  orvex::SubID SubID;                                             // "id"
  std::optional<SinglePhaseAirSwitchCtrl> SPAirSwitch;            // "singlePhaseAS"
  std::optional<orvex::RelayCtrl> RelayCtrl;                      // "relay"
  std::optional<orvex::InfraredEmitterCtrl> InfraredEmitterCtrl;  // "infrared_emitter"
  std::optional<CurtainSwitchCtrl> Curtain;                       // "curtain"

  Error Unpack(std::string_view body) override;
};

// A command kind with no primitive of its own; accepted and ignored by the
// three-phase breaker.
struct IOTPowerClean : IMessage {
  orvex::SubID SubID;  // "id"

  Error Unpack(std::string_view body) override;
};

}  // namespace adapter::orvex
