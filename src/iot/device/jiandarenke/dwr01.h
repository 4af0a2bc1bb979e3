// The DWR01 water sensor: one register, its low byte the leak state.
#pragma once

#include "iot/device/jiandarenke/modbus_sensor.h"

namespace iot::device::jiandarenke {

class DWR01 : public ModbusSensor {
 public:
  DWR01();
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;
};

}  // namespace iot::device::jiandarenke
