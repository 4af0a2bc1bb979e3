// Maiduoqi three-phase breaker: switch state in bit 0 of a holding register;
// switched by setting one of two coils, one for on and one for off.
#pragma once

#include "adapter/lib/product/breaker_template.h"

namespace iot::device::maiduoqi {

class MqiThreePhase final : public adapter::product::BreakerTemplate {
 public:
  MqiThreePhase();

  // Also accepts a power-clean command, which the breaker has no use for.
  adapter::runtime::Task<adapter::RetCode> SendCtrlMsg(
      uint16_t subId, adapter::product::MsgType type, const adapter::orvex::IMessage* msg,
      const adapter::product::SendCmdMsgToThirdIotHandler& handler) override;

 protected:
  std::vector<adapter::product::QueryMsg> buildPollQueries() const override;
  adapter::product::QueryMsg getQueryRemoteSwitchStatusCoilMsg() const override;
  std::optional<std::string> packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const override;
  adapter::orvex::IMessagePtr decode(uint16_t subId, const adapter::product::Bytes& answer,
                                     const adapter::product::QueryMsg* query) const override;
};

}  // namespace iot::device::maiduoqi
