// What the energy meters share: they take no commands, poll one energy query,
// and have nothing to ask after a (refused) command.
#pragma once

#include <string>
#include <vector>

#include "adapter/lib/product/poll_list.h"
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

  // The meter's poll query for its current address.
  virtual QueryMsg pollQuery() const = 0;
  // The meter's SetURI calls these around taking a new address.
  void addressChanging();
  void addressTaken();

 private:
  std::vector<QueryMsg> madeNow() const { return {pollQuery()}; }

  PollList pollList_;
};

}  // namespace adapter::product
