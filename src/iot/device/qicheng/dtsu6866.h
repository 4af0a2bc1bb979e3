// The Qicheng energy meter over Modbus RTU: one 32-bit counter in two holding
// registers, reported in hundredths. It takes no commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adapter/lib/orvex/message.h"
#include "adapter/lib/product/meter_template.h"
#include "adapter/lib/system/utils/hex.h"

namespace iot::device::qicheng {

namespace product = adapter::product;
namespace orvex = adapter::orvex;
using adapter::Error;
using adapter::RetCode;
using adapter::utils::Bytes;

// Tag of the energy query; the meter has no other.
struct EnergyQueryKind;
using energyQuery = product::Tag<int, EnergyQueryKind>;
inline constexpr int kEnergyQueryTag = 0;

// A status holding the counter of an accepted answer, times 0.01.
orvex::IMessagePtr processTotalPower(uint16_t subId, const Bytes& answer);

class DTSU6866 : public product::MeterTemplate {
 public:
  Error SetURI(const std::string& uri) override;
  orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const product::QueryMsg* query) override;

  uint8_t address() const { return addr; }

 private:
  product::QueryMsg pollQuery() const override;
  bool crcCheck(const Bytes& answer) const;

  // A field of the driver that nothing reads, kept with its name.
  [[maybe_unused]] bool isModBus = true;
  uint8_t addr = 0;
};

}  // namespace iot::device::qicheng
