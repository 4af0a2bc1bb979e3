// The connection's read path without the socket: the broker's bytes, cut into
// reads of sizes the input chooses, through the packet reader and the
// session (CONNACK, messages delivered and acknowledged, answers, pings,
// passed-over large bodies). A protocol error ends the input as it would end
// the connection. The body limit is small, so large messages are common.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "adapter/lib/mqtt/session.h"
#include "fuzz_support.h"

namespace {

// Where the bytes read end up, so that reading them is not optimised away.
volatile size_t gTouched = 0;

constexpr size_t kBodyLimit = 256;

adapter::mqtt::SessionEvents Events(size_t& touched) {
  adapter::mqtt::SessionEvents events;
  events.connack = [&touched](uint8_t code) { touched += code; };
  // Every byte a message points at is read, so a view past the buffer shows.
  events.message = [&touched](const adapter::mqtt::InboundView& message) {
    for (char byte : message.topic) touched += static_cast<uint8_t>(byte);
    for (char byte : message.body) touched += static_cast<uint8_t>(byte);
  };
  events.oversized = [&touched](const adapter::mqtt::OversizedPublish& message) {
    if (message.bodySize <= kBodyLimit) __builtin_trap();
    touched += message.topic.size();
  };
  events.answered = [&touched](adapter::mqtt::codec::PacketType, uint16_t id, const adapter::mqtt::codec::Suback*) {
    touched += id;
  };
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = fuzz::QuietLog();
  (void)quiet;
  if (size == 0) return 0;
  size_t touched = 0;
  adapter::mqtt::Session session(Events(touched), kBodyLimit);
  // The first byte chooses how the stream is cut: reads of 1 to 256 bytes.
  const size_t cut = static_cast<size_t>(data[0]) + 1;
  size_t at = 1;
  while (at < size) {
    const std::span<char> space = session.readSpace();
    const size_t count = std::min({cut, size - at, space.size()});
    std::memcpy(space.data(), data + at, count);
    at += count;
    if (session.received(count)) break;
    // What the socket would take.
    adapter::mqtt::Outbox& outbox = session.outbox();
    outbox.consume(outbox.bytes());
  }
  gTouched = touched;
  return 0;
}
