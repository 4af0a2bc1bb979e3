// The process-wide publish queue: every outgoing message of the adapter enters
// it through PublishMessage; a publishing task per connected client drains it.
#pragma once

#include <chrono>

#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/system/utils/bounded_queue.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

inline constexpr size_t kPublishQueueCapacity = 20480;
// A sender finding the queue full checks again this many times, this far apart,
// before it drops its message.
inline constexpr int kFullQueueChecks = 100;
inline constexpr std::chrono::milliseconds kFullQueuePause{10};

using PublishQueue = utils::BoundedQueue<Message>;

// The one queue of the process.
PublishQueue& publishQueue();

// 0 when queued, or dropped after about one second of a full queue; -2 for an
// empty topic.
RetCode PublishMessage(Message message);

}  // namespace adapter::mqtt
