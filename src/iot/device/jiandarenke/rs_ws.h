// The RsWS temperature and humidity sensor: two signed registers, reported as
// environment readings in the sensor's own units.
#pragma once

#include <optional>

#include "adapter/lib/orvex/env_status.h"
#include "iot/device/jiandarenke/modbus_sensor.h"

namespace iot::device::jiandarenke {

class RsWS : public ModbusSensor {
 public:
  RsWS();
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;

 private:
  // The readings of an accepted answer; nothing (logged) otherwise.
  std::optional<orvex::Readings> msgCheckAndGetPayload(const Bytes& answer) const;
};

}  // namespace iot::device::jiandarenke
