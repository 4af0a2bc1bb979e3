/*
 * Turns read bytes into broker events. received() commits the bytes to the PacketReader and loops
 * over every whole packet, and handle() rejects everything before CONNACK and dispatches by type.
 * The handlers report through SessionEvents and queue their acknowledgements with send(). send()
 * and received() stamp lastSent_ and lastReceived_, which keepAliveDue() and checkKeepAlive()
 * measure against kKeepAlive and kPingTimeout. pingSentAt_ and receivedSincePing_ track the one
 * ping that may be outstanding.
 */
#include "adapter/lib/mqtt/session.h"

#include <fmt/format.h>

#include <algorithm>

namespace adapter::mqtt {

using codec::FixedHeader;
using codec::PacketType;
using runtime::Clock;

Session::Session(SessionEvents events, size_t maxPublishBody)
    : events_(std::move(events)), reader_(maxPublishBody), lastSent_(Clock::now()), lastReceived_(lastSent_) {}

void Session::send(PacketBytes packet) {
  outbox_.push(std::move(packet));
  lastSent_ = Clock::now();
}

void Session::send(std::string packet) {
  outbox_.push(std::move(packet));
  lastSent_ = Clock::now();
}

Error Session::received(size_t count) {
  // A zero count stamps nothing but still lets any whole packets already buffered be handled.
  if (count > 0) {
    lastReceived_ = Clock::now();
    receivedSincePing_ = true;
  }
  reader_.commit(count);
  for (;;) {
    PacketReader::Next next = reader_.next();
    switch (next.kind) {
      case PacketReader::Next::Kind::none:
        // No whole packet is left; any partial bytes wait for the next read.
        return Error();
      case PacketReader::Next::Kind::malformed:
        return next.error;
      case PacketReader::Next::Kind::oversized:
        // An oversized publish is held to the same CONNACK rule as handle() applies to whole
        // packets.
        if (!accepted_) return Error("PUBLISH before CONNACK");
        handleOversized(next.oversized);
        break;
      case PacketReader::Next::Kind::packet:
        // The first error ends the loop; later packets in the buffer are not handled.
        if (Error failed = handle(next.header, next.body)) return failed;
        break;
    }
  }
}

Error Session::handle(const FixedHeader& header, std::string_view body) {
  if (header.type == PacketType::connack) return handleConnack(header, body);
  // Nothing else may come before the broker has accepted the connection.
  if (!accepted_) return Error(fmt::format("{} before CONNACK", codec::TypeName(header.type)));
  switch (header.type) {
    case PacketType::publish:
      return handlePublish(header, body);
    case PacketType::puback:
    case PacketType::suback:
    case PacketType::unsuback:
      return handleAnswer(header, body);
    case PacketType::pubrel:
      return handlePubrel(header, body);
    case PacketType::pingresp:
      return codec::DecodeEmpty(header, body);
    default:
      // PUBREC and PUBCOMP answer QoS 2 publishes, which this client never
      // sends; the others go from clients to brokers only.
      return Error(fmt::format("unexpected {} from the broker", codec::TypeName(header.type)));
  }
}

Error Session::handleConnack(const FixedHeader& header, std::string_view body) {
  if (connackSeen_) return Error("a second CONNACK");
  codec::Connack connack;
  if (Error malformed = codec::DecodeConnack(header, body, connack)) return malformed;
  connackSeen_ = true;
  // A refusing CONNACK still counts as seen. accepted_ stays false, so any later packet is an
  // error, a second CONNACK included.
  accepted_ = connack.returnCode == static_cast<uint8_t>(codec::ConnectReturn::accepted);
  events_.connack(connack.returnCode);
  return Error();
}

Error Session::handlePublish(const FixedHeader& header, std::string_view body) {
  codec::PublishView publish;
  if (Error malformed = codec::DecodePublish(header, body, publish)) return malformed;
  // A QoS 2 publish whose id still awaits PUBREL is a resend: it is answered with PUBREC again but
  // not delivered a second time.
  const bool duplicateOfDelivered = publish.qos == 2 && releasePending_.contains(publish.packetId);
  if (!duplicateOfDelivered) {
    events_.message(InboundView{publish.topic, publish.payload, publish.qos, publish.retain});
    if (publish.qos == 2) releasePending_.insert(publish.packetId);
  }
  // Queued only after events_.message has returned, as SessionEvents promises.
  acknowledge(publish.qos, publish.packetId);
  return Error();
}

void Session::handleOversized(const OversizedPublish& message) {
  events_.oversized(message);
  acknowledge(message.qos, message.packetId);
}

void Session::acknowledge(uint8_t qos, uint16_t id) {
  if (qos == 0) return;
  std::string ack;
  // QoS 1 is answered with PUBACK, QoS 2 with PUBREC; PUBCOMP follows later, on PUBREL.
  codec::EncodeAck(ack, qos == 1 ? PacketType::puback : PacketType::pubrec, id);
  send(std::move(ack));
}

Error Session::handleAnswer(const FixedHeader& header, std::string_view body) {
  if (header.type == PacketType::suback) {
    codec::Suback suback;
    if (Error malformed = codec::DecodeSuback(header, body, suback)) return malformed;
    events_.answered(header.type, suback.packetId, &suback);
    return Error();
  }
  uint16_t id = 0;
  if (Error malformed = codec::DecodeAck(header, body, id)) return malformed;
  events_.answered(header.type, id, nullptr);
  return Error();
}

Error Session::handlePubrel(const FixedHeader& header, std::string_view body) {
  uint16_t id = 0;
  if (Error malformed = codec::DecodeAck(header, body, id)) return malformed;
  // Frees the id for a new QoS 2 message; an id that was not pending still gets its PUBCOMP.
  releasePending_.erase(id);
  std::string complete;
  codec::EncodeAck(complete, PacketType::pubcomp, id);
  send(std::move(complete));
  return Error();
}

Clock::time_point Session::keepAliveDue() const {
  // While a ping is out, the next check is its timeout: a ping sent at 100 s is due at 110 s.
  if (pingSentAt_) return *pingSentAt_ + kPingTimeout;
  // The older stamp decides: last sent at 95 s and last received at 80 s give 80 + 30 = 110 s.
  return std::min(lastSent_, lastReceived_) + kKeepAlive;
}

Session::KeepAlive Session::checkKeepAlive(Clock::time_point now) {
  if (pingSentAt_) {
    // Anything the broker sent since the ping shows it is there.
    if (!receivedSincePing_) return now >= *pingSentAt_ + kPingTimeout ? KeepAlive::unanswered : KeepAlive::quiet;
    // The ping was answered, so the ordinary quiet test below runs at once and may ping again.
    pingSentAt_.reset();
  }
  // The older stamp rules, so a connection that sends steadily but receives nothing still pings.
  if (now < std::min(lastSent_, lastReceived_) + kKeepAlive) return KeepAlive::quiet;
  std::string ping;
  codec::EncodeEmpty(ping, PacketType::pingreq);
  send(std::move(ping));
  pingSentAt_ = now;
  receivedSincePing_ = false;
  return KeepAlive::pinged;
}

}  // namespace adapter::mqtt
