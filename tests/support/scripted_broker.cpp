/*
 * Runs an MQTT-speaking listener on the test's io_context: a chain of async accepts gives each
 * connection a Client record numbered in accept order, and a per-client chain of async reads
 * reassembles packets with the adapter's codec. Each complete packet is appended to packets_
 * before handle() chooses a reply from the public switches and writes it through send(). Clearing
 * `reading` only takes effect when the next read would start, so a read already pending still
 * completes; resumeReading() restarts the chain for every open client. A malformed packet throws
 * out of the read handler, and so out of whatever call is running the loop.
 */
#include "support/scripted_broker.h"

#include <asio/write.hpp>

#include <stdexcept>

namespace testing_support {

namespace codec = adapter::mqtt::codec;
using codec::PacketType;

// unread collects bytes until a whole packet is present; chunk is the target of the pending read
// and lives as long as the shared_ptr held by that read's handler.
struct ScriptedBroker::Client {
  explicit Client(asio::ip::tcp::socket connected, size_t number) : socket(std::move(connected)), number(number) {}
  asio::ip::tcp::socket socket;
  size_t number;
  std::string unread;
  char chunk[4096];
  // Guards against a second concurrent read, for example when resumeReading() runs while one is
  // still pending.
  bool readPending = false;
};

ScriptedBroker::ScriptedBroker(TestLoop& loop, int port)
    : listener_(loop.context(), {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}) {
  acceptNext();
}

ScriptedBroker::~ScriptedBroker() {
  asio::error_code ignored;
  listener_.close(ignored);
  // Closing a socket cancels its pending read; that handler then sees the error and closes the
  // socket again.
  for (const auto& client : connections_) client->socket.close(ignored);
}

int ScriptedBroker::port() const { return listener_.local_endpoint().port(); }

bool ScriptedBroker::open(size_t connection) const {
  // An unknown number yields false rather than throwing.
  return connection < connections_.size() && connections_[connection]->socket.is_open();
}

std::vector<ScriptedBroker::Packet> ScriptedBroker::packetsOf(PacketType type) const {
  std::vector<Packet> matching;
  for (const Packet& packet : packets_) {
    if (packet.header.type == type) matching.push_back(packet);
  }
  return matching;
}

void ScriptedBroker::acceptNext() {
  listener_.async_accept([this](const asio::error_code& failed, asio::ip::tcp::socket socket) {
    // Once an accept fails, for example because the listener was closed, no further accept is
    // armed.
    if (failed) return;
    socket.set_option(asio::ip::tcp::no_delay(true));
    // The number is the vector size before the push, so the first connection is 0.
    auto client = std::make_shared<Client>(std::move(socket), connections_.size());
    connections_.push_back(client);
    readFrom(client);
    acceptNext();
  });
}

void ScriptedBroker::resumeReading() {
  reading = true;
  for (const auto& client : connections_) {
    if (client->socket.is_open()) readFrom(client);
  }
}

void ScriptedBroker::readFrom(const std::shared_ptr<Client>& client) {
  if (!reading || client->readPending) return;
  client->readPending = true;
  client->socket.async_read_some(asio::buffer(client->chunk), [this, client](const asio::error_code& failed, size_t n) {
    client->readPending = false;
    // Any read error, end of stream included, closes the socket, so open() then reports false.
    if (failed) {
      asio::error_code ignored;
      client->socket.close(ignored);
      return;
    }
    client->unread.append(client->chunk, n);
    for (;;) {
      // One chunk may hold several packets, or only part of one. For example, a 2-byte header with
      // a remaining length of 10 needs 12 bytes, and with 7 unread the loop waits for the next
      // read.
      const codec::HeaderRead read = codec::ReadFixedHeader(client->unread);
      if (read.status == codec::HeaderRead::Status::malformed) throw std::runtime_error(read.error.text());
      const size_t whole = read.header.size + read.header.remainingLength;
      if (read.status == codec::HeaderRead::Status::incomplete || client->unread.size() < whole) break;
      const std::string body = client->unread.substr(read.header.size, read.header.remainingLength);
      client->unread.erase(0, whole);
      // The packet is recorded before handling, so it is kept even when decoding it throws.
      packets_.push_back({client->number, read.header, body});
      handle(client, read.header, body);
    }
    readFrom(client);
  });
}

void ScriptedBroker::handle(const std::shared_ptr<Client>& client, const codec::FixedHeader& header,
                            const std::string& body) {
  std::string answer;
  if (header.type == PacketType::connect) {
    codec::Connect connect;
    // The decoders' result is treated as a failure whenever it is non-zero.
    if (codec::DecodeConnect(header, body, connect)) throw std::runtime_error("malformed CONNECT");
    const auto code = answerConnect(connect);
    // An empty code leaves the CONNECT without any reply; otherwise CONNACK carries the code with
    // session-present false.
    if (code) codec::EncodeConnack(answer, {false, *code});
  } else if (header.type == PacketType::pingreq) {
    // Pings and CONNECT are decided before `acknowledging`, so turning acknowledgements off leaves
    // them answered.
    if (answeringPings) codec::EncodeEmpty(answer, PacketType::pingresp);
  } else if (!acknowledging) {
    return;
  } else if (header.type == PacketType::publish) {
    codec::PublishView publish;
    if (codec::DecodePublish(header, body, publish)) throw std::runtime_error("malformed PUBLISH");
    // Only QoS 1 gets a PUBACK; other QoS levels get no reply here.
    if (publish.qos == 1) codec::EncodeAck(answer, PacketType::puback, publish.packetId);
  } else if (header.type == PacketType::subscribe) {
    codec::Subscribe subscribe;
    if (codec::DecodeSubscribe(header, body, subscribe)) throw std::runtime_error("malformed SUBSCRIBE");
    codec::Suback granted{subscribe.packetId, {}};
    // Each subscription is granted exactly the QoS it asked for, in the same order.
    for (const auto& subscription : subscribe.subscriptions) granted.returnCodes.push_back(subscription.qos);
    codec::EncodeSuback(answer, granted);
  }
  // Packet types not handled above produce no reply.
  if (!answer.empty()) send(client->number, answer);
}

void ScriptedBroker::send(size_t connection, const std::string& bytes) {
  // at() throws for a connection number never accepted.
  auto client = connections_.at(connection);
  auto held = std::make_shared<std::string>(bytes);
  // The lambda holds both the string and the client, keeping the buffer and socket alive until the
  // write completes; write errors are ignored.
  asio::async_write(client->socket, asio::buffer(*held), [client, held](const asio::error_code&, size_t) {});
}

void ScriptedBroker::close(size_t connection) {
  asio::error_code ignored;
  connections_.at(connection)->socket.close(ignored);
}

}  // namespace testing_support
