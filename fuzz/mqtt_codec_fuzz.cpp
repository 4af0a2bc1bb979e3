// MQTT packets as they come off a socket: fixed header after fixed header,
// each body through the decoder of its type, until one is malformed or cut
// short. Whatever decodes must encode again and decode to the same fields; a
// PUBLISH of QoS 1 or 2 also once marked duplicate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapter/lib/mqtt/codec.h"

namespace codec = adapter::mqtt::codec;

namespace {

// Compares the decoded fields one by one. The will counts as equal only when both lack it, or both
// have one with equal topic, payload, QoS and retain flag.
bool Same(const codec::Connect& a, const codec::Connect& b) {
  const bool sameWill = a.will.has_value() == b.will.has_value() &&
                        (!a.will || (a.will->topic == b.will->topic && a.will->payload == b.will->payload &&
                                     a.will->qos == b.will->qos && a.will->retain == b.will->retain));
  return a.protocolLevel == b.protocolLevel && a.clientId == b.clientId && a.cleanSession == b.cleanSession &&
         a.keepAliveSeconds == b.keepAliveSeconds && sameWill && a.userName == b.userName && a.password == b.password;
}

bool Same(const codec::Connack& a, const codec::Connack& b) {
  return a.sessionPresent == b.sessionPresent && a.returnCode == b.returnCode;
}

bool Same(const codec::PublishView& a, const codec::PublishView& b) {
  return a.topic == b.topic && a.payload == b.payload && a.qos == b.qos && a.retain == b.retain && a.dup == b.dup &&
         a.packetId == b.packetId;
}

bool Same(const codec::Subscribe& a, const codec::Subscribe& b) {
  if (a.packetId != b.packetId || a.subscriptions.size() != b.subscriptions.size()) return false;
  for (size_t i = 0; i < a.subscriptions.size(); ++i) {
    if (a.subscriptions[i].filter != b.subscriptions[i].filter || a.subscriptions[i].qos != b.subscriptions[i].qos) {
      return false;
    }
  }
  return true;
}

bool Same(const codec::Suback& a, const codec::Suback& b) {
  return a.packetId == b.packetId && a.returnCodes == b.returnCodes;
}

bool Same(const codec::Unsubscribe& a, const codec::Unsubscribe& b) {
  return a.packetId == b.packetId && a.filters == b.filters;
}

// The header of the one whole packet an encoder wrote.
codec::FixedHeader WholePacket(std::string_view bytes) {
  // Traps when the header is not whole, or when the encoder wrote more or fewer bytes than the
  // header's size plus its remaining length, so each encode must yield exactly one packet.
  const codec::HeaderRead read = codec::ReadFixedHeader(bytes);
  if (read.status != codec::HeaderRead::Status::complete ||
      read.header.size + read.header.remainingLength != bytes.size()) {
    __builtin_trap();
  }
  return read.header;
}

// Encodes `record`, and traps unless its decoder gives the same record back
// from those bytes.
template <typename Record, typename Encode, typename Decode>
void RoundTrip(const Record& record, Encode encode, Decode decode) {
  std::string bytes;
  encode(bytes, record);
  const codec::FixedHeader header = WholePacket(bytes);
  Record again;
  // Decoders return a true value on failure, so a record written by its own encoder must decode
  // without one.
  if (decode(header, std::string_view(bytes).substr(header.size), again)) __builtin_trap();
  if (!Same(again, record)) __builtin_trap();
}

void RoundTripPublish(const codec::PublishView& publish) {
  RoundTrip(publish, codec::EncodePublish, codec::DecodePublish);
  // QoS 0 is not tested with the duplicate mark.
  if (publish.qos == 0) return;
  std::string bytes;
  codec::EncodePublish(bytes, publish);
  // MarkDuplicate edits the encoded bytes in place; the decoded view must then show dup set.
  codec::MarkDuplicate(bytes);
  const codec::FixedHeader header = WholePacket(bytes);
  codec::PublishView marked;
  if (codec::DecodePublish(header, std::string_view(bytes).substr(header.size), marked)) __builtin_trap();
  if (!marked.dup) __builtin_trap();
  // Restores the original flag, so the comparison checks that marking changed nothing else.
  marked.dup = publish.dup;
  if (!Same(marked, publish)) __builtin_trap();
}

// Decodes one packet and checks it round-trips; false when it is malformed.
template <typename Record, typename Encode, typename Decode>
bool DecodeAndRoundTrip(const codec::FixedHeader& header, std::string_view body, Encode encode, Decode decode) {
  // Decodes into a default-constructed record; only an accepted record goes on to be encoded and
  // decoded again by RoundTrip.
  Record record;
  if (decode(header, body, record)) return false;
  RoundTrip(record, encode, decode);
  return true;
}

bool DecodeOne(const codec::FixedHeader& header, std::string_view body) {
  (void)codec::TypeName(header.type);
  switch (header.type) {
    case codec::PacketType::connect:
      return DecodeAndRoundTrip<codec::Connect>(header, body, codec::EncodeConnect, codec::DecodeConnect);
    case codec::PacketType::connack: {
      codec::Connack connack;
      if (codec::DecodeConnack(header, body, connack)) return false;
      (void)codec::ConnectReturnText(connack.returnCode);
      RoundTrip(connack, codec::EncodeConnack, codec::DecodeConnack);
      return true;
    }
    case codec::PacketType::publish: {
      codec::PublishView publish;
      if (codec::DecodePublish(header, body, publish)) return false;
      RoundTripPublish(publish);
      return true;
    }
    case codec::PacketType::subscribe:
      return DecodeAndRoundTrip<codec::Subscribe>(header, body, codec::EncodeSubscribe, codec::DecodeSubscribe);
    case codec::PacketType::suback:
      return DecodeAndRoundTrip<codec::Suback>(header, body, codec::EncodeSuback, codec::DecodeSuback);
    case codec::PacketType::unsubscribe:
      return DecodeAndRoundTrip<codec::Unsubscribe>(header, body, codec::EncodeUnsubscribe, codec::DecodeUnsubscribe);
    case codec::PacketType::pingreq:
    case codec::PacketType::pingresp:
    // These types carry no body: the decoder checks the received header and body, then the
    // re-encoded packet must decode too.
    case codec::PacketType::disconnect: {
      if (codec::DecodeEmpty(header, body)) return false;
      std::string bytes;
      codec::EncodeEmpty(bytes, header.type);
      // `{}` is the empty body that the encoder's packet should carry.
      if (codec::DecodeEmpty(WholePacket(bytes), {})) __builtin_trap();
      return true;
    }
    // Every other type goes to the ack decoder, which yields only a packet id; re-encoded, the
    // packet must keep both its type and that id.
    default: {
      uint16_t packetId = 0;
      if (codec::DecodeAck(header, body, packetId)) return false;
      std::string bytes;
      codec::EncodeAck(bytes, header.type, packetId);
      const codec::FixedHeader again = WholePacket(bytes);
      uint16_t idAgain = 0;
      if (again.type != header.type || codec::DecodeAck(again, std::string_view(bytes).substr(again.size), idAgain) ||
          idAgain != packetId) {
        __builtin_trap();
      }
      return true;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view stream(reinterpret_cast<const char*>(data), size);
  for (;;) {
    // Each pass reads one fixed header; the input ends quietly when the header is incomplete or
    // bad.
    const codec::HeaderRead read = codec::ReadFixedHeader(stream);
    if (read.status != codec::HeaderRead::Status::complete) return 0;
    const codec::FixedHeader& header = read.header;
    // A body shorter than the header announces is a cut-short packet, not an error.
    if (stream.size() - header.size < header.remainingLength) return 0;  // the body has not all come
    if (!DecodeOne(header, stream.substr(header.size, header.remainingLength))) return 0;
    // Drops the packet just checked and goes on with the next, e.g. a PINGREQ's two bytes C0 00
    // with remaining length 0.
    stream.remove_prefix(header.size + header.remainingLength);
  }
}
