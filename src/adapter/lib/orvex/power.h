// Power statistics records: part of the message model, carried by no message
// of the adapter today.
#pragma once

#include <cstdint>
#include <vector>

#include "adapter/lib/orvex/message.h"

namespace adapter::orvex {

struct RfPower : IMessage {
  uint16_t ID = 0;     // "id"
  int64_t Period = 0;  // "period"
  int64_t Power = 0;   // "power"

  Error Unpack(std::string_view body) override;
};

struct DevPowerStatus {
  int64_t Index = 0;        // "idx"
  int64_t Period = 0;       // "period"
  int64_t Timestamp = 0;    // "timestamp"
  std::vector<RfPower> Rf;  // "rf"
};

}  // namespace adapter::orvex
