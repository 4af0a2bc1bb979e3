// A broker of the test's own, on its TestLoop, for what a real broker will
// not do: refuse a CONNECT, never answer it, stop answering pings, stop
// reading, cut a packet in half. It reads the client's packets with the
// adapter's codec, records them, and answers as the test has set it to.
//
//   testing_support::ScriptedBroker broker(loop);
//   broker.answerConnect = [](const codec::Connect&) { return std::nullopt; };  // never answers
//   ... options.port = broker.port();
#pragma once

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/codec.h"
#include "support/test_loop.h"

namespace testing_support {

class ScriptedBroker {
 public:
  struct Packet {
    size_t connection = 0;  // 0 for the first accepted, then 1, ...
    adapter::mqtt::codec::FixedHeader header;
    std::string body;
  };

  // Listens on 127.0.0.1:`port`, any free port when 0.
  explicit ScriptedBroker(TestLoop& loop, int port = 0);
  ~ScriptedBroker();
  ScriptedBroker(const ScriptedBroker&) = delete;
  ScriptedBroker& operator=(const ScriptedBroker&) = delete;

  int port() const;

  // The CONNACK code for a CONNECT, or nothing to leave it unanswered.
  std::function<std::optional<uint8_t>(const adapter::mqtt::codec::Connect&)> answerConnect =
      [](const adapter::mqtt::codec::Connect&) { return std::optional<uint8_t>(0); };
  // Whether PUBLISH and SUBSCRIBE are answered (PUBACK, SUBACK granting the
  // QoS asked), and PINGREQ (PINGRESP).
  bool acknowledging = true;
  bool answeringPings = true;
  // Whether new bytes are read from the client at all.
  bool reading = true;

  // Connections accepted so far, and whether the one numbered so is open.
  size_t connections() const { return connections_.size(); }
  bool open(size_t connection) const;
  // Every packet read, in order.
  const std::vector<Packet>& packets() const { return packets_; }
  std::vector<Packet> packetsOf(adapter::mqtt::codec::PacketType type) const;

  // Writes raw bytes to a connection.
  void send(size_t connection, const std::string& bytes);
  // Closes a connection (the client sees the end of the stream).
  void close(size_t connection);
  // Reads again after `reading` was set back to true.
  void resumeReading();

 private:
  struct Client;
  void acceptNext();
  void readFrom(const std::shared_ptr<Client>& client);
  void handle(const std::shared_ptr<Client>& client, const adapter::mqtt::codec::FixedHeader& header,
              const std::string& body);

  asio::ip::tcp::acceptor listener_;
  std::vector<std::shared_ptr<Client>> connections_;
  std::vector<Packet> packets_;
};

}  // namespace testing_support
