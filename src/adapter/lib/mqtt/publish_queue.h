// The publish queue: every outgoing message of the adapter enters it through
// PublishMessage; a publishing task per connected client drains it. The
// program has one, made at start-up and handed to the connection service and
// to the device core. Lives on the event loop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/runtime/async_queue.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

// Kept on purpose: docs/compatibility.md#timing-and-order
inline constexpr size_t kPublishQueueCapacity = 20480;
// A sender finding the queue full checks again this many times, this far apart,
// before it drops its message.
inline constexpr int kFullQueueChecks = 100;
inline constexpr std::chrono::milliseconds kFullQueuePause{10};

// Sends one message through a connected client; false when it cannot send now.
using DirectPublisher = std::function<bool(const Message&)>;

class PublishQueue {
 public:
  PublishQueue() = default;
  PublishQueue(const PublishQueue&) = delete;
  PublishQueue& operator=(const PublishQueue&) = delete;

  // A message that finds the queue empty while a client's publishing task
  // runs is sent at once; any other waits behind those queued before it.
  // False, with `message` left as it was, when the queue is full.
  bool enqueue(Message& message);
  std::optional<Message> tryTake();
  // Waits for the next queued message (the device core's tests read here).
  runtime::Task<Message> take();

  size_t size() const { return items_.size(); }
  size_t capacity() const { return items_.capacity(); }
  // Messages dropped since the start because the queue stayed full.
  uint64_t dropped() const { return dropped_; }
  void countDrop() { ++dropped_; }

  // A publishing task sends through `publisher` while it runs; `queued` is
  // woken whenever a message is queued instead. `owner` tells the tasks of
  // several clients apart: each drains the queue while its client is
  // connected.
  void setPublisher(const void* owner, DirectPublisher publisher, runtime::Wakeup* queued);
  void removePublisher(const void* owner);

 private:
  struct Publisher {
    const void* owner;
    DirectPublisher send;
    runtime::Wakeup* queued;
  };

  runtime::AsyncQueue<Message> items_{kPublishQueueCapacity};
  std::vector<Publisher> publishers_;
  uint64_t dropped_ = 0;
};

// 0 when sent or queued, or dropped after about one second of a full queue
// (a suspension of the sender, not of the loop); -2 for an empty topic.
runtime::Task<RetCode> PublishMessage(PublishQueue& queue, Message message);

}  // namespace adapter::mqtt
