// The connection against a broker scripted by the test, on virtual time, for
// what a real broker will not do: refuse or ignore a CONNECT, leave a ping
// unanswered, close in the middle of a packet, stop reading.
#include "adapter/lib/mqtt/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/scripted_broker.h"
#include "support/test_loop.h"

namespace adapter::mqtt {
namespace {

using namespace std::chrono_literals;
using codec::PacketType;
using testing_support::ScriptedBroker;
using testing_support::TestLoop;

// Every connected and lost event is recorded at loop.now(), so tests can compare virtual times
// such as a loss 40s after connecting.
class ConnectionTest : public ::testing::Test {
 protected:
  // The connection is stopped while the loop still exists, and only then is the loop shut down.
  ~ConnectionTest() override {
    if (connection) connection->stop();
    loop.shutdown();
  }

  // The client connects to the scripted broker's port; if Create fails, the ASSERT returns from
  // this function early and leaves connection null.
  void create() {
    ClientOptions options;
    options.host = "127.0.0.1";
    options.port = broker.port();
    options.clientId = "scripted";
    options.userName = "web";
    options.password = "secret";
    ConnectionEvents events;
    events.connected = [this](const std::string&) { connections.push_back(loop.now()); };
    events.lost = [this](const std::string&) { losses.push_back(loop.now()); };
    // A copy is stored, so the recorded message owns its topic and body.
    events.message = [this](const std::string&, const InboundView& message) { messages.push_back(message.copy()); };
    auto [created, error] = Connection::Create(loop.executor(), options, events);
    ASSERT_FALSE(error);
    connection = created;
  }
  // Connects; the outcome once the broker has answered or the time-out passed.
  testing_support::Started<Error> startConnecting() {
    create();
    return loop.start(connection->connect());
  }
  // The connect outcome and the connected event are separate, so this waits for both before a test
  // goes on.
  void connect() {
    auto outcome = startConnecting();
    ASSERT_TRUE(loop.runUntil([&] { return outcome.ready(); }));
    ASSERT_FALSE(outcome.get()) << outcome.get().text();
    ASSERT_TRUE(loop.runUntil([&] { return connections.size() == 1; }));
  }
  // False when runUntil gives up before the broker has recorded count packets of the type.
  bool brokerGot(PacketType type, size_t count) {
    return loop.runUntil([&] { return broker.packetsOf(type).size() >= count; });
  }

  testing_support::LogCapture logs;
  TestLoop loop;
  ScriptedBroker broker{loop};
  std::shared_ptr<Connection> connection;
  std::vector<runtime::Clock::time_point> connections;
  std::vector<runtime::Clock::time_point> losses;
  std::vector<InboundMessage> messages;
};

// Each row describes one broker behaviour: levelsTried is the protocolLevel of each CONNECT the
// broker received, in order.
struct Refusal {
  const char* name;
  // The CONNACK code for each protocol level.
  uint8_t codeFor311;
  uint8_t codeFor31;
  std::vector<int> levelsTried;
  std::string outcome;  // empty: connected
};

// gtest prints a parameter with this, so a failure shows the row's name.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class ConnectionRefusalTest : public ConnectionTest, public ::testing::WithParamInterface<Refusal> {};

// For example, KnowsOnly31 refuses level 4 with code 1, so the client asks again at level 3, gets
// 0 and connects: {4, 3}. RejectsTheIdentifier refuses level 4 with code 2, so nothing is retried:
// {4}.
TEST_P(ConnectionRefusalTest, OnlyARefusedProtocolLevelIsAskedAgainIn31) {
  const Refusal& refusal = GetParam();
  broker.answerConnect = [&](const codec::Connect& connect) {
    return std::optional<uint8_t>(connect.protocolLevel == codec::kProtocolLevel311 ? refusal.codeFor311
                                                                                    : refusal.codeFor31);
  };
  auto outcome = startConnecting();
  ASSERT_TRUE(loop.runUntil([&] { return outcome.ready(); }));
  EXPECT_EQ(outcome.get().text(), refusal.outcome);
  std::vector<int> levels;
  for (const auto& packet : broker.packetsOf(PacketType::connect)) {
    codec::Connect connect;
    ASSERT_FALSE(codec::DecodeConnect(packet.header, packet.body, connect));
    levels.push_back(connect.protocolLevel);
    EXPECT_EQ(connect.clientId, "scripted");
    EXPECT_EQ(connect.userName, "web");
    EXPECT_EQ(connect.password, "secret");
    // The 30s keep-alive is the interval after which the ping test below sees a PINGREQ.
    EXPECT_EQ(connect.keepAliveSeconds, 30);
    EXPECT_TRUE(connect.cleanSession);
  }
  EXPECT_EQ(levels, refusal.levelsTried);
  EXPECT_EQ(connection->connected(), refusal.outcome.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Broker, ConnectionRefusalTest,
    ::testing::Values(Refusal{"Accepts", 0, 0, {4}, ""}, Refusal{"KnowsOnly31", 1, 0, {4, 3}, ""},
                      Refusal{"RefusesBothLevels", 1, 1, {4, 3}, "Connection Refused: unacceptable protocol version."},
                      Refusal{"RejectsTheIdentifier", 2, 0, {4}, "Connection Refused: identifier rejected."},
                      Refusal{"IsUnavailable", 3, 0, {4}, "Connection Refused: broker unavailable."},
                      Refusal{"RefusesTheUser", 4, 0, {4}, "Connection Refused: bad user name or password."},
                      Refusal{"DoesNotAuthorise", 5, 0, {4}, "Connection Refused: not authorised."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// An answer of nullopt makes the broker stay silent, so only the time-out can end the wait;
// afterwards the broker's first socket is closed.
TEST_F(ConnectionTest, ACONNECTNeverAnsweredIsGivenUpAfterThirtySeconds) {
  broker.answerConnect = [](const codec::Connect&) { return std::nullopt; };
  auto outcome = startConnecting();
  ASSERT_TRUE(brokerGot(PacketType::connect, 1));
  loop.advance(29999ms);
  EXPECT_FALSE(outcome.ready());
  loop.advance(1ms);
  ASSERT_TRUE(outcome.ready());
  EXPECT_EQ(outcome.get().text(), "connect timed out");
  EXPECT_TRUE(loop.runUntil([&] { return !broker.open(0); }));
}

// The CONNECT asked for a 30s keep-alive: the PINGREQ is due at 30s, the loss comes 10s later with
// no answer (30s + 9999ms + 1ms = 40s), and the next connection is made 1s after the loss.
TEST_F(ConnectionTest, AnUnansweredPingEndsTheConnectionWhichIsMadeAgainASecondLater) {
  connect();
  const auto connected = connections.front();
  broker.answeringPings = false;
  loop.advance(30s);
  ASSERT_TRUE(brokerGot(PacketType::pingreq, 1));
  loop.advance(9999ms);
  EXPECT_TRUE(losses.empty());
  loop.advance(1ms);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses.front() - connected, 40s);
  EXPECT_EQ(logs.count(log::Level::Warn, "client :scripted lost its connection: no answer to PINGREQ within 10s"), 1);

  loop.advance(1s);
  ASSERT_TRUE(loop.runUntil([&] { return connections.size() == 2; }));
  EXPECT_EQ(connections.back() - losses.front(), 1s);
}

TEST_F(ConnectionTest, ABrokerGoneInTheMiddleOfAPacketDeliversNothingOfIt) {
  connect();
  std::string publish;
  // Uses QoS 1 and packet id 3; only the first half of its bytes is sent before the broker closes
  // socket 0.
  codec::EncodePublish(publish, codec::PublishView{"/iot/output/gw1", "half of it", 1, false, false, 3});
  broker.send(0, publish.substr(0, publish.size() / 2));
  loop.runUntilIdle();
  broker.close(0);
  ASSERT_TRUE(loop.runUntil([&] { return losses.size() == 1; }));
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(logs.count(log::Level::Warn, "client :scripted lost its connection: connection closed by the broker"), 1);
}

// Three publishes go unacknowledged on the broker's socket 0. After the loss and a 1s wait the
// client reconnects on socket 1, where only a CONNECT and then the publishes may arrive.
TEST_F(ConnectionTest, WhatTheBrokerDidNotAcknowledgeIsSentAgainInOrderMarkedAsDuplicates) {
  connect();
  broker.acknowledging = false;
  for (const char* body : {"1", "2", "3"}) ASSERT_FALSE(connection->publish({"/iot/input/gw1", body, false}));
  ASSERT_TRUE(brokerGot(PacketType::publish, 3));
  broker.close(0);
  ASSERT_TRUE(loop.runUntil([&] { return losses.size() == 1; }));
  // Taken while the connection is away: kept and sent after the others, for
  // the first time.
  ASSERT_FALSE(connection->publish({"/iot/input/gw1", "4", false}));

  broker.acknowledging = true;
  loop.advance(1s);
  // Reaching zero means the broker acknowledged all four publishes on the new connection.
  ASSERT_TRUE(loop.runUntil([&] { return connection->unacknowledged() == 0; }));
  std::vector<std::string> again;
  for (const auto& packet : broker.packets()) {
    if (packet.connection != 1) continue;
    if (packet.header.type != PacketType::publish) {
      EXPECT_EQ(packet.header.type, PacketType::connect);
      continue;
    }
    codec::PublishView publish;
    ASSERT_FALSE(codec::DecodePublish(packet.header, packet.body, publish));
    again.push_back(std::string(publish.payload) + (publish.dup ? " dup" : ""));
  }
  EXPECT_EQ(again, (std::vector<std::string>{"1 dup", "2 dup", "3 dup", "4"}));
}

// Room is reported as stalled only after exactly 5000ms without progress, and as available again
// once the broker reads.
TEST_F(ConnectionTest, ASocketThatTakesNothingForFiveSecondsIsStalledAndOnlyThen) {
  connect();
  broker.reading = false;
  // Until the socket and the outbox are full: whatever the kernel holds, the
  // outbox then takes no more.
  const std::string body(64 * 1024, 'x');
  while (connection->canTake()) {
    ASSERT_FALSE(connection->publish({"/iot/output/gw1", body, false}));
    // The predicate never holds, so this just runs the loop for 5ms, letting queued bytes move
    // into the socket before canTake is checked again.
    loop.runUntil([] { return false; }, 5ms);
  }
  auto room = loop.start(connection->waitForRoom());
  loop.advance(4999ms);
  EXPECT_FALSE(room.ready());
  loop.advance(1ms);
  ASSERT_TRUE(room.ready());
  EXPECT_EQ(room.get(), Connection::Room::stalled);

  // Reading again, the broker makes room.
  broker.resumeReading();
  auto again = loop.start(connection->waitForRoom());
  ASSERT_TRUE(loop.runUntil([&] { return again.ready(); }, 30s));
  EXPECT_EQ(again.get(), Connection::Room::available);
}

}  // namespace
}  // namespace adapter::mqtt
