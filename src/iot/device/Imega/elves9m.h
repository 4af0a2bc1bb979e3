// Imega switch: state bit in a status word, power from two holding registers;
// on and off write the same value to two different registers.
// Kept on purpose: docs/compatibility.md#names (the folder Imega too)
#pragma once

#include "adapter/lib/product/breaker_template.h"

namespace iot::device::Imega {

class Elves9M final : public adapter::product::BreakerTemplate {
 public:
  Elves9M();

 protected:
  std::vector<adapter::product::QueryMsg> buildPollQueries() const override;
  adapter::product::QueryMsg getQueryRemoteSwitchStatusCoilMsg() const override;
  std::optional<std::string> packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const override;
  adapter::orvex::IMessagePtr decode(uint16_t subId, const adapter::product::Bytes& answer,
                                     const adapter::product::QueryMsg* query) const override;

 private:
  adapter::product::QueryMsg getQueryPowerMsg() const;
};

}  // namespace iot::device::Imega
