// Cuts the bytes read from the socket into whole packets. Reads go straight
// into its buffer, which holds at most one packet and what follows it; a
// packet's size is checked from its fixed header before anything of its body
// is buffered. A PUBLISH whose body is over the limit is passed over as its
// bytes arrive, never held: only its topic and packet id are kept, so that it
// can be acknowledged and named in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "adapter/lib/mqtt/codec.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

// Any packet a broker sends a client other than PUBLISH is a few bytes long
// (a SUBACK has a code per filter of one SUBSCRIBE).
inline constexpr size_t kMaxControlPacketBody = 64 * 1024;
// Free room the buffer offers every read: one read takes a burst of small packets.
inline constexpr size_t kReadChunk = 64 * 1024;
// A buffer grown for a large packet is given back once that packet is handled.
inline constexpr size_t kReadBufferKept = 1024 * 1024;

// A PUBLISH over the body limit, passed over unread.
struct OversizedPublish {
  std::string topic;
  size_t bodySize = 0;
  uint8_t qos = 0;
  uint16_t packetId = 0;
};

class PacketReader {
 public:
  // `maxPublishBody`: the largest PUBLISH payload taken in.
  explicit PacketReader(size_t maxPublishBody);

  // Where the next read puts its bytes (at least kReadChunk, or what the
  // packet in progress still lacks).
  std::span<char> space();
  // The last read put `count` bytes into space().
  void commit(size_t count);

  struct Next {
    enum class Kind { none, packet, oversized, malformed } kind = Kind::none;
    codec::FixedHeader header;
    std::string_view body;       // Kind::packet: valid until the next call
    OversizedPublish oversized;  // Kind::oversized
    Error error;                 // Kind::malformed
  };
  // The next whole packet of what was read, or none until more is read. After
  // `malformed` the stream cannot be followed: the connection must end.
  Next next();

  // Bytes held, of packets not yet whole.
  size_t buffered() const { return end_ - begin_; }

 private:
  Next nextFromBuffer();
  // A PUBLISH over the limit once its topic and id are in: from now on its
  // bytes are counted, not kept.
  Next beginSkipping(const codec::FixedHeader& header);
  // Nothing whole yet: room for the packet in progress, `packetBytes` long.
  Next wait(size_t packetBytes);
  void reserve(size_t bytes);
  void compactOrShrink();

  const size_t maxPublishBody_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t begin_ = 0;       // the first byte not yet handed out
  size_t end_ = 0;         // one past the last byte read
  size_t pending_ = 0;     // the whole size of the packet in progress, once known
  uint64_t skipping_ = 0;  // bytes of an oversized PUBLISH still to pass over
};

}  // namespace adapter::mqtt
