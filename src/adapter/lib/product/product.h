// The driver contract between the device core and one product driver.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/orvex/message.h"
#include "adapter/lib/product/handlers.h"
#include "adapter/lib/product/msg_type.h"
#include "adapter/lib/product/query_msg.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::product {

// One instance serves one sub-device. Every call comes from the event loop.
// The two that hand out frames are coroutines: a driver waits for room in the
// gateway's send queue, or paces its frames, without holding up the loop.
// Kept on purpose: docs/compatibility.md#names
class IProduct {
 public:
  virtual ~IProduct() = default;

  virtual std::vector<QueryMsg> GetPowerQueryCMD() = 0;
  // `msg` null: the poll list; an IOTCtrl: the status query after a command.
  virtual std::vector<QueryMsg> GetQueryCMD(const orvex::IMessage* msg) = 0;
  virtual TransportLayer GetTransportLayerType() = 0;
  virtual std::string PackFromOrvex(const orvex::IMessage* msg) = 0;
  virtual runtime::Task<RetCode> SendCtrlMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                             const SendCmdMsgToThirdIotHandler& handler) = 0;
  // Starts the queries that follow a command, now or later, and returns.
  virtual runtime::Task<RetCode> SendQueryMsg(uint16_t subId, MsgType type, const orvex::IMessage* msg,
                                              SendQueryMsgToThirdIotHandler handler) = 0;
  virtual Error SetURI(const std::string& uri) = 0;
  // An orvex::IOTStatus or orvex::DevEnvStatus, or nullptr when the answer
  // cannot be decoded.
  virtual orvex::IMessagePtr UnPackToOrvex(uint16_t subId, const std::string& frame, const QueryMsg* query) = 0;
};

using IProductPtr = std::shared_ptr<IProduct>;

}  // namespace adapter::product
