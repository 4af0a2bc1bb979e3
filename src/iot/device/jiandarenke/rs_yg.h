// The RsYG smoke sensor: bit 0 of one register is the alarm.
#pragma once

#include "iot/device/jiandarenke/modbus_sensor.h"

namespace iot::device::jiandarenke {

class RsYG : public ModbusSensor {
 public:
  RsYG();
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;
};

}  // namespace iot::device::jiandarenke
