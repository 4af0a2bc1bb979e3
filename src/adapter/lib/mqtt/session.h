// One conversation with the broker over one network connection, without I/O
// of its own: the bytes read go in and every whole packet among them is
// handled; what is to be written waits in the outbox. It answers the
// broker's publishes (PUBACK, or PUBREC and PUBCOMP for QoS 2), keeps the
// connection alive and tells its owner of everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "adapter/lib/mqtt/codec.h"
#include "adapter/lib/mqtt/message.h"
#include "adapter/lib/mqtt/outbox.h"
#include "adapter/lib/mqtt/packet_reader.h"
#include "adapter/lib/runtime/clock.h"
#include "adapter/lib/system/utils/error.h"

namespace adapter::mqtt {

// The broker expects a packet at least this often; a quiet connection pings.
inline constexpr std::chrono::seconds kKeepAlive{30};
// A ping unanswered this long means the connection is lost.
inline constexpr std::chrono::seconds kPingTimeout{10};

struct SessionEvents {
  // The broker's answer to CONNECT.
  std::function<void(uint8_t returnCode)> connack;
  // A message from the broker, valid while the call lasts; its
  // acknowledgement is queued once the call returns.
  std::function<void(const InboundView& message)> message;
  // A message whose body is over the limit: passed over unread, acknowledged.
  std::function<void(const OversizedPublish& message)> oversized;
  // The broker answered the PUBLISH (PUBACK), SUBSCRIBE (SUBACK, with its
  // codes) or UNSUBSCRIBE (UNSUBACK) of packet id `id`.
  std::function<void(codec::PacketType answer, uint16_t id, const codec::Suback* granted)> answered;
};

class Session {
 public:
  Session(SessionEvents events, size_t maxPublishBody);

  void send(PacketBytes packet);
  void send(std::string packet);
  Outbox& outbox() { return outbox_; }

  // Where the next read puts its bytes; then received() with their count.
  std::span<char> readSpace() { return reader_.space(); }
  // Handles every whole packet read so far. An error means the broker broke
  // the protocol or the stream cannot be followed: the connection must end.
  Error received(size_t count);

  // CONNACK has come and accepted the connection.
  bool accepted() const { return accepted_; }

  enum class KeepAlive { quiet, pinged, unanswered };
  // When checkKeepAlive() has something to do next.
  runtime::Clock::time_point keepAliveDue() const;
  // Pings a connection that has been quiet either way for kKeepAlive;
  // `unanswered` when the broker has sent nothing for kPingTimeout since.
  KeepAlive checkKeepAlive(runtime::Clock::time_point now);
  runtime::Clock::time_point lastReceived() const { return lastReceived_; }

 private:
  Error handle(const codec::FixedHeader& header, std::string_view body);
  Error handleConnack(const codec::FixedHeader& header, std::string_view body);
  Error handlePublish(const codec::FixedHeader& header, std::string_view body);
  Error handleAnswer(const codec::FixedHeader& header, std::string_view body);
  Error handlePubrel(const codec::FixedHeader& header, std::string_view body);
  void handleOversized(const OversizedPublish& message);
  void acknowledge(uint8_t qos, uint16_t id);

  const SessionEvents events_;
  PacketReader reader_;
  Outbox outbox_;
  bool connackSeen_ = false;
  bool accepted_ = false;
  // QoS 2 messages delivered whose PUBREL has not come: a duplicate of one
  // is answered, not delivered again.
  std::unordered_set<uint16_t> releasePending_;

  runtime::Clock::time_point lastSent_;
  runtime::Clock::time_point lastReceived_;
  std::optional<runtime::Clock::time_point> pingSentAt_;
  bool receivedSincePing_ = false;
};

}  // namespace adapter::mqtt
