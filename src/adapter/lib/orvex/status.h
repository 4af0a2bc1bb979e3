// The state of one sub-device as a driver decoded it (inside "IotStatus").
#pragma once

#include <cstdint>
#include <optional>

#include "adapter/lib/orvex/message.h"

namespace adapter::orvex {

// Members marked "null" are written as null when absent, "omitted" are left out.
// Kept on purpose: docs/compatibility.md#json-bodies
struct SinglePhaseAirSwitchStatus {
  std::optional<uint8_t> Switch;  // "switch", null
  std::optional<bool> LocalOpt;   // "local_opt", null
  std::optional<uint64_t> Power;  // "power", null
  bool operator==(const SinglePhaseAirSwitchStatus&) const = default;
};

struct SmartMeterStatus {
  std::optional<double> PositivePower;  // "positive_power", null
  bool operator==(const SmartMeterStatus&) const = default;
};

struct RelayStatus {
  std::optional<uint8_t> Switch;  // "switch", null
  uint32_t Power = 0;             // "power"
  bool operator==(const RelayStatus&) const = default;
};

struct InfraredEmitterStatus {
  std::optional<uint8_t> ModeID;  // "mode_id", null
  bool operator==(const InfraredEmitterStatus&) const = default;
};

struct SmokeAlarmStatus {
  std::optional<uint8_t> Status;  // "status", null
  bool operator==(const SmokeAlarmStatus&) const = default;
};

struct WaterSensorStatus {
  std::optional<uint8_t> Status;  // "status", null
  bool operator==(const WaterSensorStatus&) const = default;
};

struct CurtainSwitchStatus {
  std::optional<uint8_t> Switch;   // "switch", omitted
  std::optional<uint8_t> Percent;  // "percent", omitted
  std::optional<bool> LocalOpt;    // "local_opt", null
  bool operator==(const CurtainSwitchStatus&) const = default;
};

// Every status member is omitted when absent; with none it is a bare presence
// report.
struct IOTStatus : IMessage {
  orvex::SubID SubID;                                                 // "id"
  std::optional<SinglePhaseAirSwitchStatus> SPAirSwitchStatus;        // "singlePhaseAS"
  std::optional<SmartMeterStatus> SMeterStatus;                       // "meter"
  std::optional<orvex::RelayStatus> RelayStatus;                      // "relay"
  std::optional<orvex::InfraredEmitterStatus> InfraredEmitterStatus;  // "infrared_emitter"
  std::optional<orvex::SmokeAlarmStatus> SmokeAlarmStatus;            // "smoke"
  std::optional<orvex::WaterSensorStatus> WaterSensorStatus;          // "water"
  std::optional<CurtainSwitchStatus> CurtainStatus;                   // "curtain"

  Error Unpack(std::string_view body) override;
  bool operator==(const IOTStatus& other) const {
    return SubID == other.SubID && SPAirSwitchStatus == other.SPAirSwitchStatus && SMeterStatus == other.SMeterStatus &&
           RelayStatus == other.RelayStatus && InfraredEmitterStatus == other.InfraredEmitterStatus &&
           SmokeAlarmStatus == other.SmokeAlarmStatus && WaterSensorStatus == other.WaterSensorStatus &&
           CurtainStatus == other.CurtainStatus;
  }
};

}  // namespace adapter::orvex
