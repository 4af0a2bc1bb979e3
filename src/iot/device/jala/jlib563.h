// Jala breaker: switch state and power by holding registers; a switch command
// is a preparing write followed by the switching write.
#pragma once

#include <chrono>

#include "adapter/lib/product/breaker_template.h"

namespace iot::device::jala {

// The breaker takes the switching write only this long after the preparing one.
inline constexpr std::chrono::milliseconds kSwitchWriteGap{500};

class JLIB563 final : public adapter::product::BreakerTemplate {
 public:
  JLIB563();

 protected:
  std::vector<adapter::product::QueryMsg> buildPollQueries() const override;
  adapter::product::QueryMsg getQueryRemoteSwitchStatusCoilMsg() const override;
  std::optional<std::string> packSwitchCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const override;
  adapter::orvex::IMessagePtr decode(uint16_t subId, const adapter::product::Bytes& answer,
                                     const adapter::product::QueryMsg* query) const override;
  // The preparing write, the breaker's pause, then the switching write.
  adapter::runtime::Task<adapter::RetCode> ctrl(
      uint16_t subId, adapter::product::MsgType type, const adapter::orvex::IOTCtrl& command,
      const adapter::product::SendCmdMsgToThirdIotHandler& handler) const override;

 private:
  adapter::product::QueryMsg getQueryPowerMsg() const;
  std::optional<std::string> packSwitchPreCtrl(const adapter::orvex::SinglePhaseAirSwitchCtrl* ctrl) const;
};

}  // namespace iot::device::jala
