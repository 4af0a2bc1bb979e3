// Sutong breaker: switch state as coil 1, switched by writing that coil; power
// from two input registers. Answers are decoded by their function code.
#pragma once

#include "adapter/lib/orvex/status.h"
#include "adapter/lib/product/breaker_template.h"

namespace iot::device::sutong {

class STB1L125 final : public adapter::product::BreakerTemplate {
 public:
  STB1L125();

 protected:
  std::vector<adapter::product::QueryMsg> buildPollQueries() const override;
  adapter::product::QueryMsg getQueryRemoteSwitchStatusCoilMsg() const override;
  std::optional<std::string> packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const override;
  adapter::orvex::IMessagePtr decode(uint16_t subId, const adapter::product::Bytes& answer,
                                     const adapter::product::QueryMsg* query) const override;

 private:
  adapter::product::QueryMsg getQueryPowerMsg() const;
};

// Fills `status` from a coil answer when the answer is the one coil byte the
// tagged query asked for; leaves it bare (logged) otherwise.
void unpackReadCoilStatus(const adapter::product::QueryMsg* query, adapter::orvex::IOTStatus& status,
                          const adapter::product::Bytes& answer);
void processCoilAddrStatus(uint16_t coil, uint8_t coilStatus, adapter::orvex::IOTStatus& status);

}  // namespace iot::device::sutong
