/*
 * Keeps queued packets as shared byte strings plus a count of the first packet's bytes already
 * written. buffers() offers that remainder and the following packets, and consume() advances by
 * what the socket took.
 */
#include "adapter/lib/mqtt/outbox.h"

#include <algorithm>
#include <memory>

namespace adapter::mqtt {

void Outbox::push(PacketBytes packet) {
  // Progress time restarts when something arrives in an empty outbox, so waiting is measured from
  // that moment and not from an old write.
  if (packets_.empty()) lastProgress_ = runtime::Clock::now();
  bytes_ += packet->size();
  packets_.push_back(std::move(packet));
}

void Outbox::push(std::string packet) { push(std::make_shared<const std::string>(std::move(packet))); }

const std::vector<asio::const_buffer>& Outbox::buffers() {
  buffers_.clear();
  const size_t count = std::min(packets_.size(), kMaxWriteBuffers);
  for (size_t i = 0; i < count; ++i) {
    const std::string& packet = *packets_[i];
    const size_t from = i == 0 ? firstTaken_ : 0;
    buffers_.emplace_back(packet.data() + from, packet.size() - from);
  }
  return buffers_;
}

void Outbox::consume(size_t count) {
  if (count > 0) lastProgress_ = runtime::Clock::now();
  // Clamped so a count beyond what is held cannot wrap bytes_.
  bytes_ -= std::min(count, bytes_);
  while (count > 0 && !packets_.empty()) {
    const size_t left = packets_.front()->size() - firstTaken_;
    // A partial write stops inside a packet: with 10 bytes left and count 4, firstTaken_ becomes 4
    // and the packet stays.
    if (count < left) {
      firstTaken_ += count;
      return;
    }
    count -= left;
    packets_.pop_front();
    firstTaken_ = 0;
  }
}

void Outbox::clear() {
  packets_.clear();
  firstTaken_ = 0;
  bytes_ = 0;
}

}  // namespace adapter::mqtt
