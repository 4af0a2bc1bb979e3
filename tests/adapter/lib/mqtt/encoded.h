// Packets as the broker would send them, for the tests of the session's parts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "adapter/lib/mqtt/codec.h"

namespace adapter::mqtt::encoded {

inline std::string Connack(uint8_t code) {
  std::string bytes;
  codec::EncodeConnack(bytes, {false, code});
  return bytes;
}

// The fourth PublishView field is always false; dup sets the duplicate flag that resend tests
// compare against.
inline std::string Publish(std::string_view topic, std::string_view body, uint8_t qos, uint16_t id, bool dup = false) {
  std::string bytes;
  codec::EncodePublish(bytes, codec::PublishView{topic, body, qos, false, dup, id});
  return bytes;
}

// For acknowledgements whose only content is a packet id, such as PUBACK.
inline std::string Ack(codec::PacketType type, uint16_t id) {
  std::string bytes;
  codec::EncodeAck(bytes, type, id);
  return bytes;
}

// For packets that are only a fixed header, such as PINGRESP.
inline std::string Empty(codec::PacketType type) {
  std::string bytes;
  codec::EncodeEmpty(bytes, type);
  return bytes;
}

// A SUBACK for one topic, carrying the single return code given.
inline std::string Suback(uint16_t id, uint8_t code) {
  std::string bytes;
  codec::EncodeSuback(bytes, {id, {code}});
  return bytes;
}

}  // namespace adapter::mqtt::encoded
