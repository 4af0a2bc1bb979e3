/*
 * Decodes a smoke sensor's one-register answer, read from register 3, into a smoke alarm status
 * for the sub-device id.
 */
#include "iot/device/jiandarenke/rs_yg.h"

#include <memory>

#include "adapter/lib/orvex/status.h"

namespace iot::device::jiandarenke {

RsYG::RsYG() : ModbusSensor({0x0003, 1}, kSensorAddressRange) {}

orvex::IMessagePtr RsYG::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg*) {
  const Bytes answer = decodeAnswer(frame);
  if (!checkAnswer(answer, kOneRegisterAnswerLength)) return nullptr;
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  // Only bit 0 counts, so a low byte of 0x03 reports alarm 1.
  status->SmokeAlarmStatus = orvex::SmokeAlarmStatus{static_cast<uint8_t>(answer[kOneRegisterLowByte] & 1)};
  return status;
}

}  // namespace iot::device::jiandarenke
