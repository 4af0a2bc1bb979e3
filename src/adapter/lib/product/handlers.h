// The two callbacks through which a driver hands frames to the device core.
// Both wait while the gateway's send queue is full, so a driver awaits them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "adapter/lib/product/msg_type.h"
#include "adapter/lib/product/query_msg.h"
#include "adapter/lib/runtime/task.h"

namespace adapter::product {

// Queues a frame for publishing without awaiting an answer.
using SendCmdMsgToThirdIotHandler =
    std::function<runtime::Task<>(uint16_t subId, const std::string& frame, MsgType type)>;

// Allocates a request index, queues the frame and keeps the query, so the
// answer is later unpacked together with it.
using SendQueryMsgToThirdIotHandler = std::function<runtime::Task<>(
    uint16_t subId, const std::string& frame, MsgType type, std::shared_ptr<const QueryMsg> query)>;

}  // namespace adapter::product
