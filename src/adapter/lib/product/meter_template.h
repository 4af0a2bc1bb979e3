// What the energy meters share: they take no commands, poll one energy query,
// and have nothing to ask after a (refused) command.
#pragma once

#include <string>
#include <vector>

#include "adapter/lib/product/product.h"

namespace adapter::product {

class MeterTemplate : public IProduct {
 public:
  std::vector<QueryMsg> GetPowerQueryCMD() override { return {}; }
  std::vector<QueryMsg> GetQueryCMD(const orvex::IMessage* msg) override { return getQueryCMD(msg); }
  TransportLayer GetTransportLayerType() override { return 0; }
  std::string PackFromOrvex(const orvex::IMessage*) override { return {}; }
  // Always refused, with the reason logged.
  runtime::Task<RetCode> SendCtrlMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                     const SendCmdMsgToThirdIotHandler& handler) override;
  runtime::Task<RetCode> SendQueryMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                      SendQueryMsgToThirdIotHandler handler) override;

 protected:
  // No message: the poll list; a command: nothing to ask; anything else is logged.
  std::vector<QueryMsg> getQueryCMD(const orvex::IMessage* msg) const;

  // Built by the meter's SetURI.
  std::vector<QueryMsg> allQueryMsg;
};

}  // namespace adapter::product
