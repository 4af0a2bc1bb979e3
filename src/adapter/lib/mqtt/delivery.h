// The delivery task of one client: received messages are handed on one at a
// time, in arrival order. While one is being handled, perhaps suspended for a
// long time, the connection goes on reading, writing and answering the
// broker's keep-alive; the messages read meanwhile wait in a bounded backlog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/runtime/task.h"
#include "adapter/lib/runtime/wakeup.h"

namespace adapter::mqtt {

// A backlog this long means the handler has been held up for minutes while
// messages kept coming; beyond it messages are dropped, each with a warn line.
// Mended: docs/compatibility.md#mended (the socket is read on while a handler waits)
inline constexpr size_t kInboundBacklogMessages = 20480;
inline constexpr size_t kInboundBacklogBytes = 64 * 1024 * 1024;
// The largest body taken in: a gateway's configuration listing a sub-device
// for every id there is (65,536) at up to 512 bytes each. A larger body can
// only be a fault or an attack; it is dropped unread with a warn line.
inline constexpr size_t kMaxInboundBody = 32 * 1024 * 1024;
// A backlog that held this much hands its freed memory back to the system
// once it has drained, so a burst leaves no resident memory behind.
inline constexpr size_t kBurstBytes = 1024 * 1024;

// Lives on the event loop.
// Kept on purpose: docs/compatibility.md#timing-and-order (one at a time, in arrival order)
class Delivery {
 public:
  using Deliver = std::function<runtime::Task<>(InboundMessage& message)>;

  explicit Delivery(std::string clientId) : clientId_(std::move(clientId)) {}

  // Adds a message behind the others, or drops it (logged) when the backlog is full.
  void enqueue(InboundMessage message);
  // Hands every message to `deliver`, oldest first, each after the previous
  // one's handling has ended; runs for the life of the client.
  runtime::Task<> run(Deliver deliver);

  size_t backlog() const { return backlog_.size(); }
  // Messages dropped since the start because the backlog was full.
  uint64_t dropped() const { return dropped_; }

 private:
  const std::string clientId_;
  void releaseAfterBurst();

  std::deque<InboundMessage> backlog_;
  size_t backlogBytes_ = 0;
  size_t peakBytes_ = 0;  // since the backlog was last empty
  uint64_t dropped_ = 0;
  runtime::Wakeup arrived_;
};

}  // namespace adapter::mqtt
