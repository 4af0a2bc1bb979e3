// A broker that refuses MQTT 3.1.1: the connection asks again in 3.1 at once;
// any other refusal is final. No Debian broker refuses 3.1.1, so the broker
// here is a listener on the test's loop that reads each CONNECT's protocol
// level and answers it with the CONNACK its case gives.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/connection.h"
#include "support/test_loop.h"

namespace {

using testing_support::TestLoop;

// CONNACK return codes as MQTT 3.1 and 3.1.1 define them: 0 accepts the connection, 1 refuses the
// protocol version, 5 refuses the client as not authorised.
constexpr int kAccepted = 0;
constexpr int kRefusedProtocolVersion = 1;
constexpr int kRefusedNotAuthorised = 5;

// Every CONNECT: its protocol name and level.
struct Attempt {
  std::string name;
  // Protocol level byte of the CONNECT: 4 is MQTT 3.1.1, sent with the name "MQTT", and 3 is MQTT
  // 3.1, sent with "MQIsdp".
  int level = 0;
};

// Reads each CONNECT only as far as its protocol level, records the name and level, and writes a
// four-byte CONNACK whose code `answer_` picks for that level. Sessions it accepted stay open. A
// refused session is held only by its handlers, so its socket goes once the CONNACK write
// completes.
class RefusingBroker {
 public:
  // `answer` gives the CONNACK return code for a protocol level.
  RefusingBroker(asio::io_context& context, std::function<int(int)> answer)
      : listener_(context, {asio::ip::make_address("127.0.0.1"), 0}), answer_(std::move(answer)) {
    // The listener is bound to port 0 at construction, so port() is known before any client
    // connects. Accepting starts here so that a client's first attempt is taken.
    acceptNext();
  }
  int port() const { return listener_.local_endpoint().port(); }
  const std::vector<Attempt>& attempts() const { return attempts_; }

 private:
  // Shared by the async handlers so that the socket and buffer outlive each callback. The 64 bytes
  // hold the CONNECT prefix and later the CONNACK.
  struct Session {
    asio::ip::tcp::socket socket;
    std::array<unsigned char, 64> packet{};
  };

  // Re-arms after every accept, so the client's second attempt in 3.1 is accepted as well. An
  // accept error, as when the acceptor closes, ends the chain.
  void acceptNext() {
    listener_.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error) return;
      auto session = std::make_shared<Session>(Session{std::move(socket)});
      // Fixed header, remaining length (one byte for a small CONNECT), the
      // protocol name's length and at least "MQTT" and its level.
      asio::async_read(session->socket, asio::buffer(session->packet, 9),
                       [this, session](const asio::error_code& failed, size_t) {
                         if (!failed) readName(session);
                       });
      acceptNext();
    });
  }

  void readName(const std::shared_ptr<Session>& session) {
    // The name length is big-endian in bytes 2 and 3. The level sits right after the name: for
    // "MQTT" 4+4+1 = 9, all of it in the first read; for "MQIsdp" 4+6+1 = 11, two bytes more.
    const size_t nameLength = session->packet[2] * 256 + session->packet[3];
    const size_t upToLevel = 4 + nameLength + 1;
    asio::async_read(session->socket, asio::buffer(session->packet.data() + 9, upToLevel - 9),
                     [this, session, nameLength](const asio::error_code& failed, size_t) {
                       if (failed) return;
                       const auto* name = reinterpret_cast<const char*>(session->packet.data() + 4);
                       const int level = session->packet[4 + nameLength];
                       attempts_.push_back({std::string(name, nameLength), level});
                       answer(session, answer_(level));
                     });
  }

  void answer(const std::shared_ptr<Session>& session, int code) {
    // CONNACK: packet type 0x20, remaining length 2, no session present, then the return code.
    session->packet = {0x20, 0x02, 0x00, static_cast<unsigned char>(code)};
    asio::async_write(session->socket, asio::buffer(session->packet, 4),
                      [this, session, code](const asio::error_code&, size_t) {
                        // Keeping the accepted session alive keeps its socket open, so the client
                        // does not see the connection lost.
                        if (code == kAccepted) accepted_.push_back(session);  // kept open
                      });
  }

  asio::ip::tcp::acceptor listener_;
  std::function<int(int)> answer_;
  std::vector<Attempt> attempts_;
  std::vector<std::shared_ptr<Session>> accepted_;
};

// `levelsTried` is the order of protocol levels the broker must see. `connected` says whether
// connect() ends in success.
struct FallbackCase {
  const char* name;
  std::function<int(int)> answer;
  std::vector<int> levelsTried;
  bool connected;
};

// Lets gtest show a case by its name.
void PrintTo(const FallbackCase& given, std::ostream* out) { *out << given.name; }

class ProtocolFallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(ProtocolFallbackTest, ConnectsWithTheLevelsTheBrokerLeavesIt) {
  const FallbackCase& given = GetParam();
  TestLoop loop;
  RefusingBroker broker(loop.context(), given.answer);
  adapter::mqtt::ClientOptions options;
  options.host = "127.0.0.1";
  options.port = broker.port();
  options.clientId = "fallback";
  options.userName = "web";
  adapter::mqtt::ConnectionEvents events;
  int connections = 0;
  events.connected = [&](const std::string&) { ++connections; };
  events.lost = [](const std::string&) {};
  events.message = [](const std::string&, const adapter::mqtt::InboundView&) {};
  auto [connection, error] = adapter::mqtt::Connection::Create(loop.executor(), options, events);
  ASSERT_FALSE(error);

  auto outcome = loop.start(connection->connect());
  ASSERT_TRUE(loop.runUntil([&] { return outcome.ready(); }));
  // A false outcome means no error, so it must equal `connected`.
  EXPECT_EQ(!outcome.get(), given.connected) << outcome.get().text();
  std::vector<int> levels;
  for (const Attempt& attempt : broker.attempts()) {
    levels.push_back(attempt.level);
    // Each attempt's protocol name must match its level.
    EXPECT_EQ(attempt.name, attempt.level == 4 ? "MQTT" : "MQIsdp");
  }
  EXPECT_EQ(levels, given.levelsTried);
  if (given.connected) {
    EXPECT_TRUE(loop.runUntil([&] { return connections == 1; }));
  }
  // Stops the loop while the broker and connection its handlers point at still exist.
  loop.shutdown();
}

// Only a version refusal of level 4 brings a second try at 3. Refusing both levels ends after two
// attempts. Refusing the client ends after one.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ProtocolFallbackTest,
    ::testing::Values(
        FallbackCase{"AcceptsTheNewerLevel", [](int) { return kAccepted; }, {4}, true},
        FallbackCase{"KnowsOnlyTheOlderLevel",
                     [](int level) { return level == 4 ? kRefusedProtocolVersion : kAccepted; }, {4, 3}, true},
        FallbackCase{"RefusesEveryLevel", [](int) { return kRefusedProtocolVersion; }, {4, 3}, false},
        FallbackCase{"RefusesTheClient", [](int) { return kRefusedNotAuthorised; }, {4}, false}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

}  // namespace
