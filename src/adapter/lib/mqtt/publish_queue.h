// The process-wide publish queue: every outgoing message of the adapter enters
// it through PublishMessage; a publishing task per connected client drains it.
#pragma once

#include <chrono>
#include <functional>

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

// Sends one message on the caller's thread; false when its client cannot send now.
using DirectPublisher = std::function<bool(const Message&)>;

// While a publishing task runs, a message that finds the queue empty is sent
// at once on its sender's thread instead of waking the task to send it. The
// task installs its sender on start and removes it when it stops; `owner` tells
// tasks of several clients apart.
void setDirectPublisher(const void* owner, DirectPublisher publisher);
void removeDirectPublisher(const void* owner);

// The publishing task's step: waits at most `wait` for a queued message and
// sends the oldest with `send`, in order with the direct sends. False when
// nothing was queued.
bool publishOldest(std::chrono::milliseconds wait, const std::function<void(const Message&)>& send);

// 0 when sent or queued, or dropped after about one second of a full queue;
// -2 for an empty topic.
RetCode PublishMessage(Message message);

}  // namespace adapter::mqtt
