// Kept on purpose: docs/compatibility.md#log-lines (the log texts and levels of this package)
#include "iot/device/orvex/en512.h"

#include <array>
#include <memory>

#include "adapter/lib/log/log.h"

namespace iot::device::orvex {

namespace {

constexpr jiandarenke::SensorQuery kSensorQuery{0x0002, 7};
const adapter::product::AddressRange kAddressRange{1, 7, "set addr:%s is invalid, must be in [1-7]", true};

// The readings in register order, from register 0002 on.
constexpr std::array<const char*, 7> kReadingNames{"co2", "ch2o", "tvoc", "pm2dot5", "pm10", "temperature", "humidity"};

// Mended: docs/compatibility.md#mended
// The last register ends at byte 16: a shorter answer cannot hold them all,
// whatever its CRC says.
constexpr std::size_t kMinAnswerLength = 3 + 2 * kReadingNames.size();

}  // namespace

EN512::EN512() : ModbusSensor(kSensorQuery, kAddressRange) {}

std::optional<adapter::orvex::Readings> EN512::msgCheckAndGetPayload(const jiandarenke::Bytes& answer) const {
  if (!checkAnswer(answer, kMinAnswerLength)) return std::nullopt;
  adapter::orvex::Readings readings;
  for (std::size_t i = 0; i < kReadingNames.size(); ++i)
    readings[kReadingNames[i]] = jiandarenke::signedRegister(answer, i);
  return readings;
}

adapter::orvex::IMessagePtr EN512::UnPackToOrvex(uint16_t, const std::string& frame,
                                                 const adapter::product::QueryMsg*) {
  std::optional<adapter::orvex::Readings> readings = msgCheckAndGetPayload(decodeAnswer(frame));
  if (!readings) {
    adapter::log::Warnf("check msg failed");
    return nullptr;
  }
  auto status = std::make_shared<adapter::orvex::DevEnvStatus>();
  status->Envs = std::move(*readings);
  return status;
}

}  // namespace iot::device::orvex
