// Entries of a gateway's send queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adapter/lib/product/msg_type.h"
#include "adapter/lib/product/query_msg.h"
#include "adapter/lib/protocol/transfer_msg.h"
#include "iot/device/sequence.h"

namespace iot::device {

struct sendMsg {
  adapter::product::MsgType t = 0;
  AnswerQueuePtr recvMsgChan;  // empty for control frames and when no index was free
  std::shared_ptr<adapter::protocol::CommonTransferMsg> msg;
  std::shared_ptr<const adapter::product::QueryMsg> queryMsg;  // empty for control frames
};

// Printable form for "get send msg:%v".
std::string ToString(const sendMsg& entry);

}  // namespace iot::device
