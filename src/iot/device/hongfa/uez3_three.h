// Hongfa three-phase breaker: switch state only, switched by one register
// write; commands are checked only by the frame builder.
#pragma once

#include "adapter/lib/product/breaker_template.h"

namespace iot::device::hongfa {

class UEZ3THREE final : public adapter::product::BreakerTemplate {
 public:
  UEZ3THREE();

 protected:
  std::vector<adapter::product::QueryMsg> buildPollQueries() const override;
  adapter::product::QueryMsg getQueryRemoteSwitchStatusCoilMsg() const override;
  std::optional<std::string> packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const override;
  adapter::orvex::IMessagePtr decode(uint16_t subId, const adapter::product::Bytes& answer,
                                     const adapter::product::QueryMsg* query) const override;
};

}  // namespace iot::device::hongfa
