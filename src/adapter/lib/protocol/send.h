#pragma once

#include <string>

#include "adapter/lib/mqtt/publish_queue.h"
#include "adapter/lib/protocol/imsg.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::protocol {

// Packs the message for the gateway and hands it to `queue`. 0 when
// queued (or dropped there after waiting), -2 for no message or an empty topic.
// An encoding error is not reported: the message then goes out with an empty body.
// Kept on purpose: docs/compatibility.md#json-bodies
runtime::Task<RetCode> SendDeviceMessage(mqtt::PublishQueue& queue, const std::string& id, const IMsgPtr& msg);

}  // namespace adapter::protocol
