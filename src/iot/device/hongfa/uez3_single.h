// Hongfa single-phase breaker: switch state and power by input registers,
// switched by one register write.
#pragma once

#include "adapter/lib/product/breaker_template.h"

namespace iot::device::hongfa {

class UEZ3SINGLE final : public adapter::product::BreakerTemplate {
 public:
  UEZ3SINGLE();

 protected:
  std::vector<adapter::product::QueryMsg> buildPollQueries() const override;
  adapter::product::QueryMsg getQueryRemoteSwitchStatusCoilMsg() const override;
  std::optional<std::string> packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const override;
  adapter::orvex::IMessagePtr decode(uint16_t subId, const adapter::product::Bytes& answer,
                                     const adapter::product::QueryMsg* query) const override;

 private:
  adapter::product::QueryMsg getQueryPowerMsg() const;
};

// Watt-hours from the register's kWh reading; nothing for a reading that is
// negative, not finite or too large to report as an unsigned counter.
std::optional<uint64_t> processPower(float reading);

}  // namespace iot::device::hongfa
