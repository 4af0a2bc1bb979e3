// Sub-device configuration of one gateway (primitive "IotCfg").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/lib/orvex/message.h"

namespace adapter::orvex {

struct IOTConfig {
  uint16_t ID = 0;
  uint16_t Type = 0;
  std::string Name;
  uint16_t VendorID = 0;
  uint16_t ProductID = 0;
  std::string URI;

  // Same configuration only when all six members are equal.
  bool operator==(const IOTConfig&) const = default;
};

struct InfraredEmitterModeConfig {
  uint8_t ID = 0;
  std::string Name;
  bool operator==(const InfraredEmitterModeConfig&) const = default;
};

struct InfraredEmitterMode {
  uint16_t ID = 0;
  std::vector<InfraredEmitterModeConfig> Mode;
  bool operator==(const InfraredEmitterMode&) const = default;
};

struct IOTConfigList : IMessage {
  std::vector<IOTConfig> List;                  // "iots"
  std::vector<InfraredEmitterMode> IRDevModes;  // "irDevModes"

  Error Unpack(std::string_view body) override;
};

}  // namespace adapter::orvex
