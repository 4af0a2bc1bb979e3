#pragma once

#include <string>

#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/protocol/imsg.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/system/utils/error.h"

namespace iot::device {

// The one exit of every outgoing message of the device core.
adapter::runtime::Task<adapter::RetCode> sendMQTTMsg(adapter::mqtt::PublishQueue& out, const std::string& gateway,
                                                     const adapter::protocol::IMsgPtr& msg);

}  // namespace iot::device
