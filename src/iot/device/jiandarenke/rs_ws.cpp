/*
 * Decodes a temperature and humidity sensor's answer to a two-register read from register 0. An
 * answer that passes checkAnswer at nine bytes yields humidity from the first register and
 * temperature from the second, both as signed values.
 */
#include "iot/device/jiandarenke/rs_ws.h"

#include <memory>

#include "adapter/lib/log/log.h"

namespace iot::device::jiandarenke {

namespace {
// Nine bytes: address, function, byte count, two 2-byte registers and a 2-byte CRC.
constexpr std::size_t kTwoRegisterAnswerLength = 9;
}  // namespace

RsWS::RsWS() : ModbusSensor({0x0000, 2}, kSensorAddressRange) {}

std::optional<orvex::Readings> RsWS::msgCheckAndGetPayload(const Bytes& answer) const {
  if (!checkAnswer(answer, kTwoRegisterAnswerLength)) return std::nullopt;
  return orvex::Readings{{"humidity", signedRegister(answer, 0)}, {"temperature", signedRegister(answer, 1)}};
}

orvex::IMessagePtr RsWS::UnPackToOrvex(uint16_t, const std::string& frame, const product::QueryMsg*) {
  std::optional<orvex::Readings> readings = msgCheckAndGetPayload(decodeAnswer(frame));
  if (!readings) {
    adapter::log::Warnf("check msg failed");
    return nullptr;
  }
  auto status = std::make_shared<orvex::DevEnvStatus>();
  status->Envs = std::move(*readings);
  return status;
}

}  // namespace iot::device::jiandarenke
