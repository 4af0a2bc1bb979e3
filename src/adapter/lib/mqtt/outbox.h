// Packets waiting for the socket, in the order queued. Whatever a turn of
// the loop queued leaves in one gather write; what the socket did not take
// stays, from the byte where the write stopped.
#pragma once

#include <asio/buffer.hpp>

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/inflight_store.h"
#include "adapter/lib/runtime/clock.h"

namespace adapter::mqtt {

// Buffers handed to one write, at most (well under the system's IOV_MAX).
inline constexpr size_t kMaxWriteBuffers = 64;

class Outbox {
 public:
  void push(PacketBytes packet);
  void push(std::string packet);

  bool empty() const { return packets_.empty(); }
  // Bytes queued and not yet taken by the socket.
  size_t bytes() const { return bytes_; }
  // When the socket last took a byte, or the outbox last had something to
  // give it after it had nothing: what waits has waited since.
  runtime::Clock::time_point lastProgress() const { return lastProgress_; }

  // What the next write offers: the queued bytes, up to kMaxWriteBuffers packets.
  const std::vector<asio::const_buffer>& buffers();
  // The socket took `count` bytes of what buffers() offered.
  void consume(size_t count);
  void clear();

 private:
  std::deque<PacketBytes> packets_;
  size_t firstTaken_ = 0;  // bytes of the first packet the socket has taken
  size_t bytes_ = 0;
  runtime::Clock::time_point lastProgress_;
  std::vector<asio::const_buffer> buffers_;
};

}  // namespace adapter::mqtt
