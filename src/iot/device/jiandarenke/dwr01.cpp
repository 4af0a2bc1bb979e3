#include "iot/device/jiandarenke/dwr01.h"

#include <memory>

#include "adapter/lib/orvex/status.h"

namespace iot::device::jiandarenke {

namespace {
constexpr std::size_t kMinAnswerLength = 7;
constexpr std::size_t kStateByte = 4;  // low byte of the register
}  // namespace

DWR01::DWR01()
    : ModbusSensor({0x0000, 1}, kSensorAddressRange) {}

orvex::IMessagePtr DWR01::UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg*) {
  const Bytes answer = decodeAnswer(frame);
  if (!checkAnswer(answer, kMinAnswerLength)) return nullptr;
  auto status = std::make_shared<orvex::IOTStatus>();
  status->SubID.ID = subId;
  status->WaterSensorStatus = orvex::WaterSensorStatus{answer[kStateByte]};
  return status;
}

}  // namespace iot::device::jiandarenke
