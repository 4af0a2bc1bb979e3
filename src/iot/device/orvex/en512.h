// The EN512 air-quality sensor: seven holding registers, reported as
// environment readings in the sensor's own units. It takes no commands.
#pragma once

#include <optional>
#include <string>

#include "adapter/lib/orvex/env_status.h"
#include "iot/device/jiandarenke/modbus_sensor.h"

namespace iot::device::orvex {

class EN512 : public jiandarenke::ModbusSensor {
 public:
  EN512();
  // A DevEnvStatus with all seven readings; the record carries no id.
  adapter::orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame,
                                            const adapter::product::QueryMsg* query) override;

 private:
  std::optional<adapter::orvex::Readings> msgCheckAndGetPayload(const jiandarenke::Bytes& answer) const;
};

}  // namespace iot::device::orvex
