/*
 * Reads the DWR01 water sensor through ModbusSensor. Its poll reads the one holding register at
 * 0x0000, and each answer that passes the length, address and CRC checks becomes an IOTStatus
 * holding that register's low byte.
 */
#include "iot/device/jiandarenke/dwr01.h"

#include <memory>

#include "adapter/lib/orvex/status.h"

namespace iot::device::jiandarenke {

DWR01::DWR01() : ModbusSensor({0x0000, 1}, kSensorAddressRange) {}

orvex::IMessagePtr DWR01::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg*) {
  const Bytes answer = decodeAnswer(frame);
  if (!checkAnswer(answer, kOneRegisterAnswerLength)) return nullptr;
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  status->WaterSensorStatus = orvex::WaterSensorStatus{answer[kOneRegisterLowByte]};
  return status;
}

}  // namespace iot::device::jiandarenke
