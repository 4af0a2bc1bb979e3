/*
 * Encodes and decodes MQTT 3.1 and 3.1.1 control packets and holds the rules that both directions
 * share. Each encoder first works out the remaining length, then checks its record with the same
 * Check function its decoder uses, and only then writes the fixed header and fields; it throws
 * instead of returning an error. Decoding takes two steps. ReadFixedHeader takes the type, flags
 * and remaining length off the front of the stream; the caller then hands that header and exactly
 * that many body bytes to the matching Decode function. That function reads through a
 * bounds-checked Reader into a local record. TopicMatches builds filter matching on the same
 * validity checks.
 */
#include "adapter/lib/mqtt/codec.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace adapter::mqtt::codec {
namespace {

// A 2-byte length prefix can count this many bytes at most.
constexpr size_t kMaxField = 65535;

// Bits of the first byte of a PUBLISH and of CONNECT's flags byte.
constexpr uint8_t kPublishDup = 0b1000;
constexpr uint8_t kPublishRetain = 0b0001;
// Bit 0 of the CONNECT flags is reserved and must be zero; decoding rejects a packet that sets it.
constexpr uint8_t kConnectReserved = 0x01;
constexpr uint8_t kConnectCleanSession = 0x02;
// The will QoS sits in bits 3 and 4, between the will flag and will retain, and is read as (flags
// >> 3) & 0b11.
constexpr uint8_t kConnectWill = 0x04;
constexpr uint8_t kConnectWillRetain = 0x20;
constexpr uint8_t kConnectPassword = 0x40;
constexpr uint8_t kConnectUserName = 0x80;

// Lowercase hex with a 0x prefix, for error texts: 165 gives "0xa5". The do-while keeps one digit
// for zero, so 0 gives "0x0".
std::string Hex(unsigned value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value > 0);
  return "0x" + text;
}

std::string Name(PacketType type) { return std::string(TypeName(type)); }

Error Fail(std::string text) { return Error(std::move(text)); }

// The cast keeps bytes above 0x7f positive whether char is signed or not.
uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// Two bytes, most significant first, as the standard writes every integer.
uint16_t BigEndian(std::string_view bytes) { return static_cast<uint16_t>(Byte(bytes[0]) << 8 | Byte(bytes[1])); }

// QoS sits in bits 1 and 2 of the flags nibble: flags 0b0101 give QoS 2 with retain set. The value
// 3 can come out of this, and callers reject it.
uint8_t PublishQos(uint8_t flags) { return (flags >> 1) & 0b11; }

// --- Rules shared by encoders and decoders -----------------------------------
// An encoder checks its record with the rules its decoder applies, so what
// this side writes the other side accepts.

// The lead bytes of multi-byte UTF-8 and the range their second byte must
// fall in: the narrow ranges are what rule out overlong forms, surrogates and
// code points past U+10FFFF.
struct Utf8Lead {
  uint8_t first, last;  // lead bytes
  size_t continuations;
  uint8_t low, high;  // second byte
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xc2, 0xdf, 1, 0x80, 0xbf}, {0xe0, 0xe0, 2, 0xa0, 0xbf}, {0xe1, 0xec, 2, 0x80, 0xbf}, {0xed, 0xed, 2, 0x80, 0x9f},
    {0xee, 0xef, 2, 0x80, 0xbf}, {0xf0, 0xf0, 3, 0x90, 0xbf}, {0xf1, 0xf3, 3, 0x80, 0xbf}, {0xf4, 0xf4, 3, 0x80, 0x8f},
};

// Well-formed UTF-8 without U+0000: the standard has a receiver close the
// connection on anything else in a string.
bool ValidUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t lead = Byte(text[i]);
    // NUL is refused even though it is well-formed UTF-8.
    if (lead == 0) return false;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const auto* kind = std::find_if(std::begin(kUtf8Leads), std::end(kUtf8Leads),
                                    [lead](const Utf8Lead& k) { return lead >= k.first && lead <= k.last; });
    // When text.size() - i is at most the continuation count, too few bytes follow the lead; a
    // lead needing two continuations with only one byte after it fails here, before any index goes
    // past the end.
    if (kind == std::end(kUtf8Leads) || text.size() - i <= kind->continuations) return false;
    // Only the second byte gets the entry's narrow range; any further bytes need only the 10xxxxxx
    // pattern.
    if (Byte(text[i + 1]) < kind->low || Byte(text[i + 1]) > kind->high) return false;
    for (size_t k = 2; k <= kind->continuations; ++k) {
      if ((Byte(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += kind->continuations + 1;
  }
  return true;
}

Error CheckString(std::string_view text, std::string_view what) {
  if (!ValidUtf8(text)) return Fail(std::string(what) + " is not valid utf-8");
  return {};
}

// A topic name is what a PUBLISH carries, so neither wildcard may appear anywhere in it.
Error CheckTopicName(std::string_view name, std::string_view what) {
  if (name.empty()) return Fail("empty " + std::string(what));
  if (name.size() > kMaxField) return Fail(std::string(what) + " over 65535 bytes");
  if (name.find_first_of("+#") != std::string_view::npos) return Fail("wildcard in " + std::string(what));
  return CheckString(name, what);
}

Error CheckFilter(std::string_view filter, std::string_view what) {
  if (filter.empty()) return Fail("empty " + std::string(what));
  if (filter.size() > kMaxField) return Fail(std::string(what) + " over 65535 bytes");
  for (size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] != '+' && filter[i] != '#') continue;
    // A wildcard must fill a whole level: "a/+/b" and "#" pass, "a+/b" fails, and "a/#/b" passes
    // this test but fails the '#' rule below.
    const bool levelStart = i == 0 || filter[i - 1] == '/';
    const bool levelEnd = i + 1 == filter.size() || filter[i + 1] == '/';
    if (!levelStart || !levelEnd) return Fail("wildcard inside a level of " + std::string(what));
    if (filter[i] == '#' && i + 1 != filter.size()) return Fail("'#' before the last level of " + std::string(what));
  }
  return CheckString(filter, what);
}

Error CheckPacketId(uint16_t packetId, PacketType type) {
  // The standard wants a nonzero id on every packet that carries one.
  if (packetId == 0) return Fail("packet id 0 on " + Name(type));
  return {};
}

// The fixed flags of every type but PUBLISH, whose flags carry its QoS.
uint8_t ReservedFlags(PacketType type) {
  // PUBREL, SUBSCRIBE and UNSUBSCRIBE must carry 0b0010; every other type except PUBLISH carries
  // 0.
  const bool flagged = type == PacketType::pubrel || type == PacketType::subscribe || type == PacketType::unsubscribe;
  return flagged ? 0b0010 : 0;
}

Error CheckFlags(PacketType type, uint8_t flags) {
  if (type == PacketType::publish) {
    if (PublishQos(flags) == 3) return Fail("qos 3 on PUBLISH");
    if (PublishQos(flags) == 0 && (flags & kPublishDup)) return Fail("dup flag on a qos 0 PUBLISH");
    return {};
  }
  // A PINGREQ with flags 1 is refused as "reserved flags 0x1 on PINGREQ".
  if (flags != ReservedFlags(type)) return Fail("reserved flags " + Hex(flags) + " on " + Name(type));
  return {};
}

// The 3.1 level names its protocol "MQIsdp"; every other level, 3.1.1 included, names it "MQTT".
std::string_view ProtocolName(uint8_t level) { return level == kProtocolLevel31 ? "MQIsdp" : "MQTT"; }

// Shared by EncodeConnect and DecodeConnect. The will topic is checked here only as a string.
Error CheckConnect(const Connect& connect) {
  if (connect.protocolLevel != kProtocolLevel311 && connect.protocolLevel != kProtocolLevel31) {
    return Fail("unsupported protocol level " + std::to_string(connect.protocolLevel));
  }
  if (Error error = CheckString(connect.clientId, "client id")) return error;
  if (connect.will) {
    if (connect.will->qos > 2) return Fail("will qos " + std::to_string(connect.will->qos));
    if (Error error = CheckString(connect.will->topic, "will topic")) return error;
  }
  if (connect.userName) {
    if (Error error = CheckString(*connect.userName, "user name")) return error;
  }
  // 3.1.1 forbids a password alone; 3.1 peers are left their older habits.
  if (connect.protocolLevel == kProtocolLevel311 && connect.password && !connect.userName) {
    return Fail("password without user name in CONNECT");
  }
  return {};
}

Error CheckConnack(const Connack& connack) {
  // A refused client has no session, so a broker must not claim one.
  if (connack.sessionPresent && connack.returnCode != 0) {
    return Fail("session present with return code " + std::to_string(connack.returnCode) + " in CONNACK");
  }
  return {};
}

// The types whose whole body is a 2-byte packet id. SUBACK is not among them, because return codes
// follow its id.
bool IsAck(PacketType type) {
  return type == PacketType::puback || type == PacketType::pubrec || type == PacketType::pubrel ||
         type == PacketType::pubcomp || type == PacketType::unsuback;
}

// Types with no variable header and no payload: their remaining length must be 0.
bool IsEmpty(PacketType type) {
  return type == PacketType::pingreq || type == PacketType::pingresp || type == PacketType::disconnect;
}

Error CheckSubscribe(const Subscribe& subscribe) {
  if (Error error = CheckPacketId(subscribe.packetId, PacketType::subscribe)) return error;
  // A SUBSCRIBE needs at least one filter, each with a requested QoS from 0 to 2.
  if (subscribe.subscriptions.empty()) return Fail("SUBSCRIBE without a filter");
  for (const Subscription& subscription : subscribe.subscriptions) {
    if (Error error = CheckFilter(subscription.filter, "SUBSCRIBE filter")) return error;
    if (subscription.qos > 2) return Fail("requested qos " + Hex(subscription.qos) + " in SUBSCRIBE");
  }
  return {};
}

Error CheckSuback(const Suback& suback) {
  if (Error error = CheckPacketId(suback.packetId, PacketType::suback)) return error;
  if (suback.returnCodes.empty()) return Fail("SUBACK without a return code");
  for (uint8_t code : suback.returnCodes) {
    // Each code is either a granted QoS from 0 to 2 or kSubscriptionFailure.
    if (code > 2 && code != kSubscriptionFailure) return Fail("return code " + Hex(code) + " in SUBACK");
  }
  return {};
}

Error CheckUnsubscribe(const Unsubscribe& unsubscribe) {
  if (Error error = CheckPacketId(unsubscribe.packetId, PacketType::unsubscribe)) return error;
  if (unsubscribe.filters.empty()) return Fail("UNSUBSCRIBE without a filter");
  for (const std::string& filter : unsubscribe.filters) {
    if (Error error = CheckFilter(filter, "UNSUBSCRIBE filter")) return error;
  }
  return {};
}

// --- Writing -------------------------------------------------------------------
// Encoders work out the packet's length before they write a byte, so a record
// they refuse leaves `out` as it was. They throw rather than send something
// else: std::length_error for a string over 65535 bytes or a packet over
// kMaxRemainingLength (cut short it would carry another value, and a wrapped
// length would corrupt the stream), std::invalid_argument for a record the
// peer would call malformed. Callers check lengths and fields first.

// The bytes a length-prefixed field takes.
size_t FieldSize(std::string_view text) {
  // A 10-byte topic takes 12 bytes. A longer text throws length_error, since its size would wrap
  // in the 2-byte prefix.
  if (text.size() > kMaxField) throw std::length_error("MQTT string of " + std::to_string(text.size()) + " bytes");
  return 2 + text.size();
}

void Require(const Error& error) {
  // Turns a failed check into std::invalid_argument carrying the check's text.
  if (error) throw std::invalid_argument(error.text());
}

void PutByte(std::string& out, uint8_t value) { out += static_cast<char>(value); }

void PutU16(std::string& out, uint16_t value) {
  PutByte(out, static_cast<uint8_t>(value >> 8));
  PutByte(out, static_cast<uint8_t>(value));
}

void PutField(std::string& out, std::string_view text) {
  // The cast loses nothing, because every encoder passes each field through FieldSize before it
  // writes anything.
  PutU16(out, static_cast<uint16_t>(text.size()));
  out += text;
}

// Writes the fixed header: the remaining length 7 bits a byte, low bits first,
// the top bit saying another byte follows.
void PutFixedHeader(std::string& out, uint8_t first, size_t remainingLength) {
  // A remaining length of 321 writes 0xc1 0x02: 321 % 128 = 65 with the continuation bit set, then
  // 321 / 128 = 2. A length of 0 still writes one 0x00 byte.
  if (remainingLength > kMaxRemainingLength) {
    throw std::length_error("MQTT packet of " + std::to_string(remainingLength) + " bytes");
  }
  PutByte(out, first);
  do {
    auto digit = static_cast<uint8_t>(remainingLength % 128);
    remainingLength /= 128;
    if (remainingLength > 0) digit |= 0x80;
    PutByte(out, digit);
  } while (remainingLength > 0);
}

uint8_t FirstByte(PacketType type, uint8_t flags) {
  // Type in the high nibble and flags in the low one: SUBSCRIBE (8) with 0b0010 gives 0x82.
  return static_cast<uint8_t>(static_cast<uint8_t>(type) << 4 | flags);
}

uint8_t FirstByte(PacketType type) { return FirstByte(type, ReservedFlags(type)); }

uint8_t ConnectFlags(const Connect& connect) {
  // QoS 1 with retain, plus clean session, gives 0x02 | 0x04 | 0x08 | 0x20 = 0x2e.
  uint8_t flags = connect.cleanSession ? kConnectCleanSession : 0;
  if (connect.will) {
    flags |= kConnectWill | static_cast<uint8_t>(connect.will->qos << 3);
    if (connect.will->retain) flags |= kConnectWillRetain;
  }
  if (connect.userName) flags |= kConnectUserName;
  if (connect.password) flags |= kConnectPassword;
  return flags;
}

// --- Reading -------------------------------------------------------------------

// Takes fields off the front of a body; every read checks what is left first,
// so no length from the wire can take it past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  bool empty() const { return rest_.empty(); }

  bool byte(uint8_t& value) {
    if (rest_.empty()) return false;
    value = Byte(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }

  bool u16(uint16_t& value) {
    if (rest_.size() < 2) return false;
    value = BigEndian(rest_);
    rest_.remove_prefix(2);
    return true;
  }

  // A 2-byte length, then that many bytes.
  bool field(std::string_view& value) {
    if (rest_.size() < 2) return false;
    const size_t size = BigEndian(rest_);
    // Size 2 was checked just above, so rest_.size() - 2 cannot wrap; a length larger than what is
    // left fails instead of reading past the end.
    if (rest_.size() - 2 < size) return false;
    value = rest_.substr(2, size);
    rest_.remove_prefix(2 + size);
    return true;
  }

  // Takes all that is left and empties the reader; PUBLISH payloads and SUBACK codes run to the
  // end of the body.
  std::string_view rest() { return std::exchange(rest_, {}); }

 private:
  std::string_view rest_;
};

// What every decoder checks of the header it is handed: that the decoder
// takes its type (`expected`), the flags, and a body as long as it says.
Error CheckHeader(const FixedHeader& header, std::string_view body, bool expected) {
  // expected is false when a decoder was handed another type's header.
  if (!expected) return Fail("unexpected " + Name(header.type));
  if (Error error = CheckFlags(header.type, header.flags)) return error;
  // The caller must pass exactly the body the header announced; a shorter or longer slice is an
  // error, not a partial read.
  if (body.size() != header.remainingLength) {
    return Fail(Name(header.type) + " body of " + std::to_string(body.size()) + " bytes for remaining length " +
                std::to_string(header.remainingLength));
  }
  return {};
}

// For fixed-size bodies: 2 for CONNACK and the acks, 0 for the empty types. Since CheckHeader has
// already matched the body to this length, a success here also proves body holds the bytes the
// decoder then indexes.
Error CheckLength(const FixedHeader& header, uint32_t expected) {
  if (header.remainingLength == expected) return {};
  return Fail(Name(header.type) + " remaining length " + std::to_string(header.remainingLength) + ", not " +
              std::to_string(expected));
}

Error Truncated(PacketType type, std::string_view field) {
  return Fail(std::string(field) + " runs past the end of " + Name(type));
}

Error CheckProtocol(std::string_view name, uint8_t level) {
  if (name != "MQTT" && name != "MQIsdp") return Fail("unknown protocol name in CONNECT");
  // The name must match the level: "MQTT" with the 3.1 level is refused, and so is "MQIsdp" with
  // 3.1.1.
  if (name != ProtocolName(level) || (level != kProtocolLevel311 && level != kProtocolLevel31)) {
    return Fail("protocol level " + std::to_string(level) + " for " + std::string(name) + " in CONNECT");
  }
  return {};
}

Error CheckConnectFlags(uint8_t flags) {
  if (flags & kConnectReserved) return Fail("reserved connect flag set in CONNECT");
  const uint8_t willQos = (flags >> 3) & 0b11;
  // Will QoS and will retain are allowed only with the will flag; flags of 0x08 alone fail.
  if (!(flags & kConnectWill) && (willQos != 0 || (flags & kConnectWillRetain))) {
    return Fail("will qos or retain without the will flag in CONNECT");
  }
  if (willQos == 3) return Fail("will qos 3 in CONNECT");
  return {};
}

// The CONNECT payload: the fields its flags announce, in their fixed order.
Error ReadConnectPayload(Reader& in, uint8_t flags, Connect& connect) {
  std::string_view clientId;
  if (!in.field(clientId)) return Truncated(PacketType::connect, "client id");
  // The client id is a view into body until it is copied here.
  connect.clientId = clientId;
  if (flags & kConnectWill) {
    std::string_view topic, payload;
    if (!in.field(topic)) return Truncated(PacketType::connect, "will topic");
    if (!in.field(payload)) return Truncated(PacketType::connect, "will message");
    // Will QoS and retain come from the connect flags, which CheckConnectFlags has already vetted.
    connect.will = Will{std::string(topic), std::string(payload), static_cast<uint8_t>((flags >> 3) & 0b11),
                        (flags & kConnectWillRetain) != 0};
  }
  std::string_view field;
  if (flags & kConnectUserName) {
    if (!in.field(field)) return Truncated(PacketType::connect, "user name");
    connect.userName = std::string(field);
  }
  if (flags & kConnectPassword) {
    if (!in.field(field)) return Truncated(PacketType::connect, "password");
    connect.password = std::string(field);
  }
  // A byte after the last announced field makes the packet malformed.
  if (!in.empty()) return Fail("bytes after the CONNECT payload");
  return {};
}

// Indexed by packet type number; 0 and 15 are reserved and read "UNKNOWN".
constexpr std::array<std::string_view, 16> kTypeNames = {
    "UNKNOWN",   "CONNECT", "CONNACK",     "PUBLISH",  "PUBACK",  "PUBREC",   "PUBREL",     "PUBCOMP",
    "SUBSCRIBE", "SUBACK",  "UNSUBSCRIBE", "UNSUBACK", "PINGREQ", "PINGRESP", "DISCONNECT", "UNKNOWN",
};

}  // namespace

Error CheckPublish(const PublishView& publish) {
  if (publish.qos > 2) return Fail("qos " + std::to_string(publish.qos) + " on PUBLISH");
  if (publish.qos == 0 && publish.dup) return Fail("dup flag on a qos 0 PUBLISH");
  if (Error error = CheckTopicName(publish.topic, "PUBLISH topic")) return error;
  // A QoS 0 PUBLISH carries no packet id, so its id is not checked.
  if (publish.qos > 0) return CheckPacketId(publish.packetId, PacketType::publish);
  return {};
}

std::string_view TypeName(PacketType type) {
  const auto index = static_cast<uint8_t>(type);
  // Any value past 15 also reads "UNKNOWN".
  return index < kTypeNames.size() ? kTypeNames[index] : kTypeNames[0];
}

std::string ConnectReturnText(uint8_t code) {
  // A code outside the enum falls through the switch to the unknown-reason text.
  switch (static_cast<ConnectReturn>(code)) {
    case ConnectReturn::accepted:
      return "Connection Accepted.";
    case ConnectReturn::unacceptableProtocolVersion:
      return "Connection Refused: unacceptable protocol version.";
    case ConnectReturn::identifierRejected:
      return "Connection Refused: identifier rejected.";
    case ConnectReturn::serverUnavailable:
      return "Connection Refused: broker unavailable.";
    case ConnectReturn::badUserNameOrPassword:
      return "Connection Refused: bad user name or password.";
    case ConnectReturn::notAuthorized:
      return "Connection Refused: not authorised.";
  }
  return "Connection Refused: unknown reason.";
}

HeaderRead ReadFixedHeader(std::string_view bytes) {
  HeaderRead read;
  // Empty input returns the record as it was built, the same result as a header cut short after
  // its first byte.
  if (bytes.empty()) return read;
  const uint8_t first = Byte(bytes[0]);
  const uint8_t type = first >> 4;
  // Types 0 and 15 are reserved, so the first byte alone proves the stream malformed.
  if (type == 0 || type == 15) {
    read.status = HeaderRead::Status::malformed;
    read.error = Fail("unknown packet type " + std::to_string(type));
    return read;
  }
  read.header.type = static_cast<PacketType>(type);
  read.header.flags = first & 0x0f;
  // Flags are judged as soon as the first byte is in: no later byte can mend them.
  if (Error error = CheckFlags(read.header.type, read.header.flags)) {
    read.status = HeaderRead::Status::malformed;
    read.error = std::move(error);
    return read;
  }
  uint32_t length = 0;
  // At most kMaxFixedHeader - 1 length bytes follow the first one. Bytes 0x30 0xc1 0x02 give a
  // PUBLISH of remaining length 65 + 2 * 128 = 321 and a header size of 3.
  for (size_t i = 1; i < kMaxFixedHeader; ++i) {
    // Running out of bytes before one without the continuation bit means more must be read, not
    // that the header is bad.
    if (i == bytes.size()) return read;  // incomplete
    const uint8_t digit = Byte(bytes[i]);
    length |= static_cast<uint32_t>(digit & 0x7f) << (7 * (i - 1));
    if (!(digit & 0x80)) {
      read.status = HeaderRead::Status::complete;
      read.header.remainingLength = length;
      read.header.size = static_cast<uint8_t>(i + 1);
      return read;
    }
  }
  // Every length byte allowed had its continuation bit set.
  read.status = HeaderRead::Status::malformed;
  read.error = Fail("malformed remaining length");
  return read;
}

void EncodeConnect(std::string& out, const Connect& connect) {
  const std::string_view name = ProtocolName(connect.protocolLevel);
  // For "MQTT" and a 4-byte client id with nothing else: 6 + 4 + 6 = 16.
  size_t length = FieldSize(name) + 4 + FieldSize(connect.clientId);  // 4: level, flags, keep-alive
  if (connect.will) length += FieldSize(connect.will->topic) + FieldSize(connect.will->payload);
  if (connect.userName) length += FieldSize(*connect.userName);
  if (connect.password) length += FieldSize(*connect.password);
  // The sizes are counted before the check, so an oversized field throws length_error first;
  // either way nothing has been written yet.
  Require(CheckConnect(connect));

  PutFixedHeader(out, FirstByte(PacketType::connect), length);
  PutField(out, name);
  PutByte(out, connect.protocolLevel);
  PutByte(out, ConnectFlags(connect));
  PutU16(out, connect.keepAliveSeconds);
  PutField(out, connect.clientId);
  if (connect.will) {
    PutField(out, connect.will->topic);
    PutField(out, connect.will->payload);
  }
  if (connect.userName) PutField(out, *connect.userName);
  if (connect.password) PutField(out, *connect.password);
}

void EncodeConnack(std::string& out, const Connack& connack) {
  Require(CheckConnack(connack));
  PutFixedHeader(out, FirstByte(PacketType::connack), 2);
  PutByte(out, connack.sessionPresent ? 1 : 0);
  PutByte(out, connack.returnCode);
}

void EncodePublish(std::string& out, const PublishView& publish) {
  // Topic "a/b" at QoS 1 with a 5-byte payload: 5 + 2 + 5 = 12.
  const size_t length = FieldSize(publish.topic) + (publish.qos > 0 ? 2 : 0) + publish.payload.size();
  Require(CheckPublish(publish));
  uint8_t flags = static_cast<uint8_t>(publish.qos << 1);
  if (publish.dup) flags |= kPublishDup;
  if (publish.retain) flags |= kPublishRetain;

  PutFixedHeader(out, FirstByte(PacketType::publish, flags), length);
  PutField(out, publish.topic);
  if (publish.qos > 0) PutU16(out, publish.packetId);
  // The payload has no length prefix; the remaining length tells the reader where it ends.
  out += publish.payload;
}

// Sets the DUP bit in the first byte of an encoded PUBLISH in place, so the packet need not be
// encoded again; every other byte stays as it was.
void MarkDuplicate(std::string& encodedPublish) {
  if (encodedPublish.empty()) return;
  const uint8_t first = Byte(encodedPublish[0]);
  const uint8_t qos = PublishQos(first & 0x0f);
  // On anything but a PUBLISH of QoS 1 or 2 the bit would make the packet malformed.
  if (first >> 4 != static_cast<uint8_t>(PacketType::publish) || qos == 0 || qos == 3) return;
  encodedPublish[0] = static_cast<char>(first | kPublishDup);
}

bool IsDuplicate(const std::string& encodedPublish) {
  // Looks only at bit 3 of the first byte, without checking the packet type.
  return !encodedPublish.empty() && (Byte(encodedPublish[0]) & kPublishDup) != 0;
}

void EncodeAck(std::string& out, PacketType type, uint16_t packetId) {
  // Only PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK are allowed.
  if (!IsAck(type)) throw std::invalid_argument("EncodeAck given " + Name(type));
  Require(CheckPacketId(packetId, type));
  // PUBREL with id 10 writes 0x62 0x02 0x00 0x0a.
  PutFixedHeader(out, FirstByte(type), 2);
  PutU16(out, packetId);
}

void EncodeSubscribe(std::string& out, const Subscribe& subscribe) {
  // 2 bytes for the packet id, then for each filter its field plus one byte of requested QoS.
  size_t length = 2;
  for (const Subscription& subscription : subscribe.subscriptions) length += FieldSize(subscription.filter) + 1;
  Require(CheckSubscribe(subscribe));

  PutFixedHeader(out, FirstByte(PacketType::subscribe), length);
  PutU16(out, subscribe.packetId);
  for (const Subscription& subscription : subscribe.subscriptions) {
    PutField(out, subscription.filter);
    PutByte(out, subscription.qos);
  }
}

void EncodeSuback(std::string& out, const Suback& suback) {
  Require(CheckSuback(suback));
  // 2 bytes for the id, then one byte for each return code.
  PutFixedHeader(out, FirstByte(PacketType::suback), 2 + suback.returnCodes.size());
  PutU16(out, suback.packetId);
  for (uint8_t code : suback.returnCodes) PutByte(out, code);
}

void EncodeUnsubscribe(std::string& out, const Unsubscribe& unsubscribe) {
  size_t length = 2;
  for (const std::string& filter : unsubscribe.filters) length += FieldSize(filter);
  Require(CheckUnsubscribe(unsubscribe));

  PutFixedHeader(out, FirstByte(PacketType::unsubscribe), length);
  PutU16(out, unsubscribe.packetId);
  for (const std::string& filter : unsubscribe.filters) PutField(out, filter);
}

void EncodeEmpty(std::string& out, PacketType type) {
  if (!IsEmpty(type)) throw std::invalid_argument("EncodeEmpty given " + Name(type));
  // Writes two bytes: PINGREQ becomes 0xc0 0x00.
  PutFixedHeader(out, FirstByte(type), 0);
}

Error DecodeConnect(const FixedHeader& header, std::string_view body, Connect& connect) {
  // Decoders fill a local record and assign the output only when every check passes, so a refused
  // packet leaves connect unchanged.
  if (Error error = CheckHeader(header, body, header.type == PacketType::connect)) return error;
  Reader in(body);
  std::string_view name;
  uint8_t level = 0, flags = 0;
  Connect decoded;
  // The reads stop at the first one that fails, and any failure is reported as a truncated
  // variable header.
  if (!in.field(name) || !in.byte(level) || !in.byte(flags) || !in.u16(decoded.keepAliveSeconds)) {
    return Truncated(PacketType::connect, "variable header");
  }
  // The protocol is checked before the flags, so a bad name is reported even when the flags are
  // bad too.
  if (Error error = CheckProtocol(name, level)) return error;
  if (Error error = CheckConnectFlags(flags)) return error;
  decoded.protocolLevel = level;
  decoded.cleanSession = (flags & kConnectCleanSession) != 0;
  if (Error error = ReadConnectPayload(in, flags, decoded)) return error;
  // This checks the strings again and, for 3.1.1, rejects a password sent without a user name.
  if (Error error = CheckConnect(decoded)) return error;
  connect = std::move(decoded);
  return {};
}

Error DecodeConnack(const FixedHeader& header, std::string_view body, Connack& connack) {
  if (Error error = CheckHeader(header, body, header.type == PacketType::connack)) return error;
  if (Error error = CheckLength(header, 2)) return error;
  const uint8_t acknowledgeFlags = Byte(body[0]);
  // Only bit 0, session present, may be set.
  if (acknowledgeFlags & ~1u) return Fail("reserved bits " + Hex(acknowledgeFlags & ~1u) + " in CONNACK");
  const Connack decoded{acknowledgeFlags == 1, Byte(body[1])};
  if (Error error = CheckConnack(decoded)) return error;
  connack = decoded;
  return {};
}

Error DecodePublish(const FixedHeader& header, std::string_view body, PublishView& publish) {
  if (Error error = CheckHeader(header, body, header.type == PacketType::publish)) return error;
  Reader in(body);
  PublishView decoded;
  decoded.qos = PublishQos(header.flags);
  decoded.dup = (header.flags & kPublishDup) != 0;
  decoded.retain = (header.flags & kPublishRetain) != 0;
  // topic and, below, payload are views into body, so the decoded PublishView is valid only while
  // body's bytes live.
  if (!in.field(decoded.topic)) return Truncated(PacketType::publish, "topic");
  if (decoded.qos > 0 && !in.u16(decoded.packetId)) return Truncated(PacketType::publish, "packet id");
  // The payload is whatever follows, and may be empty.
  decoded.payload = in.rest();
  if (Error error = CheckPublish(decoded)) return error;
  publish = decoded;
  return {};
}

Error DecodeAck(const FixedHeader& header, std::string_view body, uint16_t& packetId) {
  if (Error error = CheckHeader(header, body, IsAck(header.type))) return error;
  if (Error error = CheckLength(header, 2)) return error;
  const uint16_t decoded = BigEndian(body);
  if (Error error = CheckPacketId(decoded, header.type)) return error;
  packetId = decoded;
  return {};
}

Error DecodeSubscribe(const FixedHeader& header, std::string_view body, Subscribe& subscribe) {
  if (Error error = CheckHeader(header, body, header.type == PacketType::subscribe)) return error;
  Reader in(body);
  Subscribe decoded;
  if (!in.u16(decoded.packetId)) return Truncated(PacketType::subscribe, "packet id");
  // Filters repeat until the body ends; an empty list is caught by CheckSubscribe.
  while (!in.empty()) {
    std::string_view filter;
    uint8_t qos = 0;
    if (!in.field(filter)) return Truncated(PacketType::subscribe, "filter");
    if (!in.byte(qos)) return Truncated(PacketType::subscribe, "requested qos");
    decoded.subscriptions.push_back(Subscription{std::string(filter), qos});
  }
  if (Error error = CheckSubscribe(decoded)) return error;
  subscribe = std::move(decoded);
  return {};
}

Error DecodeSuback(const FixedHeader& header, std::string_view body, Suback& suback) {
  if (Error error = CheckHeader(header, body, header.type == PacketType::suback)) return error;
  Reader in(body);
  Suback decoded;
  if (!in.u16(decoded.packetId)) return Truncated(PacketType::suback, "packet id");
  const std::string_view codes = in.rest();
  // Every byte after the id is a return code.
  decoded.returnCodes.assign(codes.begin(), codes.end());
  if (Error error = CheckSuback(decoded)) return error;
  suback = std::move(decoded);
  return {};
}

Error DecodeUnsubscribe(const FixedHeader& header, std::string_view body, Unsubscribe& unsubscribe) {
  if (Error error = CheckHeader(header, body, header.type == PacketType::unsubscribe)) return error;
  Reader in(body);
  Unsubscribe decoded;
  if (!in.u16(decoded.packetId)) return Truncated(PacketType::unsubscribe, "packet id");
  while (!in.empty()) {
    std::string_view filter;
    if (!in.field(filter)) return Truncated(PacketType::unsubscribe, "filter");
    decoded.filters.emplace_back(filter);
  }
  if (Error error = CheckUnsubscribe(decoded)) return error;
  unsubscribe = std::move(decoded);
  return {};
}

Error DecodeEmpty(const FixedHeader& header, std::string_view body) {
  if (Error error = CheckHeader(header, body, IsEmpty(header.type))) return error;
  return CheckLength(header, 0);
}

// Yes-or-no forms of the shared checks, without their error text.
bool ValidFilter(std::string_view filter) { return !CheckFilter(filter, "filter"); }

bool ValidTopicName(std::string_view name) { return !CheckTopicName(name, "topic name"); }

bool TopicMatches(std::string_view filter, std::string_view topic) {
  // Invalid input on either side simply does not match.
  if (!ValidFilter(filter) || !ValidTopicName(topic)) return false;
  // Topics starting with '$' are the broker's own: a wildcard does not reach them.
  if ((filter[0] == '+' || filter[0] == '#') && topic[0] == '$') return false;
  // Walk both level by level; '#' takes the rest, its parent level included.
  for (;;) {
    const size_t filterEnd = filter.find('/');
    const size_t topicEnd = topic.find('/');
    const std::string_view level = filter.substr(0, filterEnd);
    // '#' takes everything left: "a/#" matches "a/b/c".
    if (level == "#") return true;
    // Filter "a/+/c" against "a/b/c": "a" equals "a", "+" takes "b", "c" equals "c", and both end
    // together.
    if (level != "+" && level != topic.substr(0, topicEnd)) return false;
    // At the filter's last level the topic matches only if it has no more levels, so "a/b" does
    // not match "a/b/c".
    if (filterEnd == std::string_view::npos) return topicEnd == std::string_view::npos;
    filter.remove_prefix(filterEnd + 1);
    if (topicEnd == std::string_view::npos) return filter == "#";  // "sport/#" matches "sport"
    topic.remove_prefix(topicEnd + 1);
  }
}

}  // namespace adapter::mqtt::codec
