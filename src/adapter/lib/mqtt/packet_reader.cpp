/*
 * Holds read bytes in one buffer between begin_ and end_. space() and commit() take reads, and
 * next() uses codec::ReadFixedHeader to hand out whole packets as views, or to wait after growing
 * the buffer to the announced size. An oversized PUBLISH is reported once, and its body is then
 * counted off through skipping_ as reads arrive. compactOrShrink() slides leftovers to the front
 * and gives back a buffer grown past kReadBufferKept.
 */
#include "adapter/lib/mqtt/packet_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace adapter::mqtt {
namespace {

using codec::FixedHeader;
using codec::PacketType;

constexpr size_t kTopicLengthBytes = 2;
constexpr size_t kPacketIdBytes = 2;

uint16_t BigEndian16(const char* at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(at[0]) << 8 | static_cast<uint8_t>(at[1]));
}

// Bits 1 and 2 of the flags are the QoS; any QoS above 0 means a two-byte packet id follows the
// topic.
size_t PacketIdBytes(const FixedHeader& header) { return (header.flags >> 1 & 0x3) > 0 ? kPacketIdBytes : 0; }

}  // namespace

PacketReader::PacketReader(size_t maxPublishBody) : maxPublishBody_(maxPublishBody) { reserve(2 * kReadChunk); }

std::span<char> PacketReader::space() {
  // Too little free room at the end: first slide the held bytes to the front (or shrink), and grow
  // to held plus a chunk only if that is still short.
  if (capacity_ - end_ < kReadChunk) {
    compactOrShrink();
    if (capacity_ - end_ < kReadChunk) reserve(buffered() + kReadChunk);
  }
  return {buffer_.get() + end_, capacity_ - end_};
}

// Clamped so end_ never passes capacity_.
void PacketReader::commit(size_t count) { end_ += std::min(count, capacity_ - end_); }

PacketReader::Next PacketReader::next() {
  if (skipping_ > 0) {
    // Skipping eats buffered bytes first: with 100000 to skip and 65536 held, 34464 remain and
    // nothing is returned yet.
    const size_t passed = static_cast<size_t>(std::min<uint64_t>(skipping_, buffered()));
    begin_ += passed;
    skipping_ -= passed;
    if (skipping_ > 0) {
      // Nothing is held now, so this resets the window and the whole buffer is free for the next
      // read.
      compactOrShrink();
      return {};
    }
  }
  return nextFromBuffer();
}

PacketReader::Next PacketReader::nextFromBuffer() {
  const std::string_view held(buffer_.get() + begin_, buffered());
  codec::HeaderRead read = codec::ReadFixedHeader(held);
  if (read.status == codec::HeaderRead::Status::malformed) {
    Next malformed;
    malformed.kind = Next::Kind::malformed;
    malformed.error = std::move(read.error);
    return malformed;
  }
  if (read.status == codec::HeaderRead::Status::incomplete) {
    compactOrShrink();
    return {};
  }
  const FixedHeader& header = read.header;
  // A packet's full length is its fixed header plus its remaining length.
  const size_t whole = header.size + static_cast<size_t>(header.remainingLength);
  if (header.type == PacketType::publish) {
    // Whether the payload is over the limit shows once the topic's length is in.
    if (header.remainingLength > maxPublishBody_ + kTopicLengthBytes) {
      const size_t lengthEnd = header.size + kTopicLengthBytes;
      if (held.size() < lengthEnd) return wait(lengthEnd);
      // Example with limit 1000, remaining length 1500, topic length 10 and QoS 1: the head is 14
      // bytes past the fixed header, so the payload is 1486 and is skipped.
      const size_t headEnd = lengthEnd + BigEndian16(held.data() + header.size) + PacketIdBytes(header);
      // When the stated topic runs past the packet's end, the packet is not skipped and goes the
      // ordinary way.
      if (headEnd <= whole && whole - headEnd > maxPublishBody_) {
        // The topic and packet id must be buffered before skipping, since they are copied out.
        if (held.size() < headEnd) return wait(headEnd);
        return beginSkipping(header);
      }
    }
  } else if (header.remainingLength > kMaxControlPacketBody) {
    Next tooLarge;
    tooLarge.kind = Next::Kind::malformed;
    tooLarge.error = Error(fmt::format("a {} of {} bytes, more than the {} allowed", codec::TypeName(header.type),
                                       header.remainingLength, kMaxControlPacketBody));
    return tooLarge;
  }
  if (held.size() < whole) return wait(whole);
  Next packet;
  packet.kind = Next::Kind::packet;
  packet.header = header;
  // The view points into buffer_, which a later call may move or free.
  packet.body = held.substr(header.size, header.remainingLength);
  begin_ += whole;
  // Clearing pending_ lets compactOrShrink give back room that the finished packet needed.
  pending_ = 0;
  return packet;
}

PacketReader::Next PacketReader::wait(size_t packetBytes) {
  // pending_ keeps compactOrShrink from shrinking below the packet still arriving.
  pending_ = packetBytes;
  // Room for what follows the packet too, so that its last read does not
  // have to move it.
  reserve(packetBytes + kReadChunk);
  return {};
}

PacketReader::Next PacketReader::beginSkipping(const FixedHeader& header) {
  const char* at = buffer_.get() + begin_ + header.size;
  const uint16_t topicLength = BigEndian16(at);
  Next oversized;
  oversized.kind = Next::Kind::oversized;
  oversized.header = header;
  // Copied, because these buffer bytes are passed over and then overwritten.
  oversized.oversized.topic.assign(at + kTopicLengthBytes, topicLength);
  oversized.oversized.qos = static_cast<uint8_t>(header.flags >> 1 & 0x3);
  size_t headBytes = kTopicLengthBytes + topicLength;
  if (oversized.oversized.qos > 0) {
    oversized.oversized.packetId = BigEndian16(at + headBytes);
    headBytes += kPacketIdBytes;
  }
  // What is passed over is acknowledged, so its head must be sound.
  codec::PublishView head;
  head.topic = oversized.oversized.topic;
  head.qos = oversized.oversized.qos;
  head.dup = (header.flags & 0x8) != 0;  // the DUP bit
  head.packetId = oversized.oversized.packetId;
  // A head that codec::CheckPublish rejects ends the stream as malformed instead of being skipped.
  if (Error malformed = codec::CheckPublish(head)) {
    Next refused;
    refused.kind = Next::Kind::malformed;
    refused.error = std::move(malformed);
    return refused;
  }
  // The payload left after the topic-length field, the topic and any packet id: 1486 in the
  // example above.
  oversized.oversized.bodySize = header.remainingLength - headBytes;
  // Only the head is consumed here; next() then counts off the body bytes, including any already
  // buffered.
  begin_ += header.size + headBytes;
  skipping_ = oversized.oversized.bodySize;
  pending_ = 0;
  return oversized;
}

void PacketReader::reserve(size_t bytes) {
  // Room enough after begin_: nothing to do. If the total capacity suffices, sliding to the front
  // is enough.
  if (capacity_ - begin_ >= bytes) return;
  if (capacity_ >= bytes) {
    compactOrShrink();
    return;
  }
  // Otherwise a buffer of exactly `bytes` is allocated, and the held bytes move to its start.
  auto larger = std::make_unique_for_overwrite<char[]>(bytes);
  if (buffered() > 0) std::memcpy(larger.get(), buffer_.get() + begin_, buffered());
  end_ = buffered();
  begin_ = 0;
  buffer_ = std::move(larger);
  capacity_ = bytes;
}

void PacketReader::compactOrShrink() {
  const size_t held = buffered();
  // Shrinks only a buffer grown past kReadBufferKept, and only when both the held bytes and the
  // packet in progress, plus a chunk, fit in that size. Example: capacity 4 MiB with 100 bytes
  // held and nothing pending gives kept = max(131072, 65636) = 131072.
  if (capacity_ > kReadBufferKept && std::max(held, pending_) + kReadChunk <= kReadBufferKept) {
    // The large packet is handled: its room goes back.
    const size_t kept = std::max(2 * kReadChunk, held + kReadChunk);
    auto smaller = std::make_unique_for_overwrite<char[]>(kept);
    if (held > 0) std::memcpy(smaller.get(), buffer_.get() + begin_, held);
    buffer_ = std::move(smaller);
    capacity_ = kept;
  } else if (begin_ > 0 && held > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, held);
  }
  begin_ = 0;
  end_ = held;
}

}  // namespace adapter::mqtt
