// MQTT 3.1.1 packets (and the 3.1 CONNECT a client falls back to) as pure
// functions over bytes: encoders append a whole packet to a string, decoders
// read one packet's body once its fixed header has told its length. Nothing
// here keeps state or does I/O; the session on the socket does both.
//
// Every decoder checks what it reads against the standard before trusting a
// length: malformed input yields an Error (the session ends the
// connection with its text), never a read past the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt::codec {

enum class PacketType : uint8_t {
  connect = 1,
  connack = 2,
  publish = 3,
  puback = 4,
  pubrec = 5,
  pubrel = 6,
  pubcomp = 7,
  subscribe = 8,
  suback = 9,
  unsubscribe = 10,
  unsuback = 11,
  pingreq = 12,
  pingresp = 13,
  disconnect = 14,
};

// The name of a packet type for log lines ("PUBLISH").
std::string_view TypeName(PacketType type);

// The largest remaining length four bytes can encode.
inline constexpr uint32_t kMaxRemainingLength = 268'435'455;
// A fixed header is at most this long: one byte of type and flags, four of length.
inline constexpr size_t kMaxFixedHeader = 5;

// CONNECT's protocol level: 3.1.1, and 3.1 (with the name "MQIsdp").
inline constexpr uint8_t kProtocolLevel311 = 4;
inline constexpr uint8_t kProtocolLevel31 = 3;

// CONNACK return codes.
enum class ConnectReturn : uint8_t {
  accepted = 0,
  unacceptableProtocolVersion = 1,
  identifierRejected = 2,
  serverUnavailable = 3,
  badUserNameOrPassword = 4,
  notAuthorized = 5,
};
// "Connection Refused: not authorised." and the like; any code has a text.
std::string ConnectReturnText(uint8_t code);

// SUBACK's code of a refused subscription.
inline constexpr uint8_t kSubscriptionFailure = 0x80;

struct FixedHeader {
  PacketType type = PacketType::connect;
  uint8_t flags = 0;             // the low four bits of the first byte
  uint32_t remainingLength = 0;  // the bytes that follow the fixed header
  uint8_t size = 0;              // the fixed header's own bytes, 2 to 5
};

// What a look at the start of a byte stream found.
struct HeaderRead {
  enum class Status { complete, incomplete, malformed } status = Status::incomplete;
  FixedHeader header;
  Error error;  // when malformed
};

// Reads the fixed header at the start of `bytes`: incomplete while its length
// bytes have not all come; malformed for a type of 0 or 15, reserved flags
// that are not the standard's, or a length of more than four bytes. The
// length itself is not bounded here: the caller compares it with its limit
// before it buffers the body.
HeaderRead ReadFixedHeader(std::string_view bytes);

// Encoders append nothing and throw when they cannot write a well-formed
// packet: std::length_error for a string over 65535 bytes or a packet over
// kMaxRemainingLength, std::invalid_argument for a field the peer would call
// malformed (QoS 3, packet id 0, a wildcard in a topic name, ...). Callers
// check first; neither is meant to happen at run time.

// --- CONNECT ---------------------------------------------------------------

struct Will {
  std::string topic;
  std::string payload;
  uint8_t qos = 1;
  bool retain = false;
};

struct Connect {
  uint8_t protocolLevel = kProtocolLevel311;
  std::string clientId;
  bool cleanSession = true;
  uint16_t keepAliveSeconds = 0;
  std::optional<Will> will;
  std::optional<std::string> userName;
  std::optional<std::string> password;
};

void EncodeConnect(std::string& out, const Connect& connect);

// --- CONNACK ---------------------------------------------------------------

struct Connack {
  bool sessionPresent = false;
  uint8_t returnCode = 0;
};

void EncodeConnack(std::string& out, const Connack& connack);

// --- PUBLISH ---------------------------------------------------------------

// A received PUBLISH refers to the bytes it was decoded from.
struct PublishView {
  std::string_view topic;
  std::string_view payload;
  uint8_t qos = 0;
  bool retain = false;
  bool dup = false;
  uint16_t packetId = 0;  // QoS 1 and 2 only
};

void EncodePublish(std::string& out, const PublishView& publish);
// Whether a PUBLISH's flags, topic and packet id are valid; the payload is
// not looked at.
Error CheckPublish(const PublishView& publish);
// The DUP flag set on an encoded PUBLISH of QoS 1 or 2, in place.
void MarkDuplicate(std::string& encodedPublish);
bool IsDuplicate(const std::string& encodedPublish);

// --- Acknowledgements with a packet id only ---------------------------------
// PUBACK, PUBREC, PUBREL (flags 0b0010), PUBCOMP, UNSUBACK.

void EncodeAck(std::string& out, PacketType type, uint16_t packetId);

// --- SUBSCRIBE, SUBACK, UNSUBSCRIBE -----------------------------------------

struct Subscription {
  std::string filter;
  uint8_t qos = 1;
};

struct Subscribe {
  uint16_t packetId = 0;
  std::vector<Subscription> subscriptions;
};

void EncodeSubscribe(std::string& out, const Subscribe& subscribe);

struct Suback {
  uint16_t packetId = 0;
  std::vector<uint8_t> returnCodes;  // granted QoS 0-2, or kSubscriptionFailure
};

void EncodeSuback(std::string& out, const Suback& suback);

struct Unsubscribe {
  uint16_t packetId = 0;
  std::vector<std::string> filters;
};

void EncodeUnsubscribe(std::string& out, const Unsubscribe& unsubscribe);

// --- Packets without a body ---------------------------------------------------
// PINGREQ, PINGRESP, DISCONNECT.

void EncodeEmpty(std::string& out, PacketType type);

// --- Decoding --------------------------------------------------------------
// Each takes the header ReadFixedHeader gave and exactly the packet's
// remainingLength bytes after it. A decoder fills its record and returns no
// error, or returns what is wrong with the packet.

Error DecodeConnect(const FixedHeader& header, std::string_view body, Connect& connect);
Error DecodeConnack(const FixedHeader& header, std::string_view body, Connack& connack);
Error DecodePublish(const FixedHeader& header, std::string_view body, PublishView& publish);
// PUBACK, PUBREC, PUBREL, PUBCOMP, UNSUBACK.
Error DecodeAck(const FixedHeader& header, std::string_view body, uint16_t& packetId);
Error DecodeSubscribe(const FixedHeader& header, std::string_view body, Subscribe& subscribe);
Error DecodeSuback(const FixedHeader& header, std::string_view body, Suback& suback);
Error DecodeUnsubscribe(const FixedHeader& header, std::string_view body, Unsubscribe& unsubscribe);
// PINGREQ, PINGRESP, DISCONNECT: the body must be empty.
Error DecodeEmpty(const FixedHeader& header, std::string_view body);

// --- Topics -----------------------------------------------------------------

// Whether `filter` is a valid subscription filter: 1 to 65535 bytes of
// well-formed UTF-8, no NUL, '#' only as the whole last level, '+' only as a
// whole level.
bool ValidFilter(std::string_view filter);
// Whether `name` is a valid topic name to publish to: 1 to 65535 bytes of
// well-formed UTF-8, no NUL, no wildcard.
bool ValidTopicName(std::string_view name);
// Whether `topic` matches the subscription filter `filter` ('+' one level,
// '#' the rest; a filter starting with a wildcard does not match a topic
// starting with '$').
bool TopicMatches(std::string_view filter, std::string_view topic);

}  // namespace adapter::mqtt::codec
