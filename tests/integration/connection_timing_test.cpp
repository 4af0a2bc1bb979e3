// The connection's own clock at its real values, on virtual time against a
// real broker: a quiet connection is pinged after 30 s, a ping unanswered for
// 10 s ends it, reconnection waits 1 s, doubling up to 10 minutes, and every
// attempt is bounded.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "adapter/lib/mqtt/connection.h"
#include "support/broker.h"
#include "support/log_capture.h"
#include "support/scripted_broker.h"
#include "support/test_loop.h"

namespace {

using namespace std::chrono_literals;
using adapter::runtime::Clock;
using testing_support::Broker;
using testing_support::TestLoop;

class ConnectionTimingTest : public ::testing::Test {
 protected:
  ~ConnectionTimingTest() override { loop.shutdown(); }

  // Connects to the test's broker and waits for its answer.
  void connect() {
    adapter::mqtt::ClientOptions options;
    options.host = broker.host();
    options.port = broker.port();
    options.clientId = "timing_" + std::to_string(::getpid());
    options.userName = broker.user();
    options.password = broker.password();
    adapter::mqtt::ConnectionEvents events;
    events.connected = [this](const std::string&) { connections.push_back(loop.now()); };
    events.lost = [this](const std::string&) { losses.push_back(loop.now()); };
    events.message = [](const std::string&, const adapter::mqtt::InboundView&) {};
    auto [created, error] = adapter::mqtt::Connection::Create(loop.executor(), options, events);
    ASSERT_FALSE(error);
    connection = created;
    auto accepted = loop.start(connection->connect());
    ASSERT_TRUE(loop.runUntil([&] { return accepted.ready(); }));
    ASSERT_FALSE(accepted.get());
    ASSERT_TRUE(loop.runUntil([&] { return connections.size() == 1; }));
  }

  // Its log shows each ping it receives.
  Broker broker{Broker::Options{0, "", "log_type debug"}};
  TestLoop loop;
  std::shared_ptr<adapter::mqtt::Connection> connection;
  std::vector<Clock::time_point> connections;
  std::vector<Clock::time_point> losses;
};

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST_F(ConnectionTimingTest, AQuietConnectionIsPingedEveryThirtySecondsAndKeptWhileTheBrokerAnswers) {
  broker.start();
  connect();
  const std::string pinged = "Received PINGREQ from " + connection->clientId();
  for (int period = 1; period <= 10; ++period) {
    loop.advance(29s);
    EXPECT_EQ(Count(broker.log(), pinged), period - 1);
    loop.advance(1s);
    // Each ping is answered before the next ten seconds are up.
    ASSERT_TRUE(loop.runUntil([&] {
      return Count(broker.log(), pinged) == period && connection->lastHeard() == loop.now();
    })) << broker.log();
  }
  EXPECT_TRUE(losses.empty());
  EXPECT_TRUE(connection->connected());
}

TEST_F(ConnectionTimingTest, APingUnansweredForTenSecondsEndsTheConnection) {
  broker.start();
  connect();
  const auto connected = connections.front();
  broker.freeze();
  // The ping goes out 30 s after the broker last sent anything.
  loop.advance(39999ms);
  EXPECT_TRUE(losses.empty());
  loop.advance(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return losses.size() == 1; }));
  EXPECT_EQ(losses.front() - connected, 40s);
  broker.thaw();
}

TEST_F(ConnectionTimingTest, ReconnectionWaitsOneSecondDoublingUpToTenMinutes) {
  broker.start();
  connect();
  broker.kill();
  ASSERT_TRUE(loop.runUntil([&] { return losses.size() == 1; }));
  const auto lost = losses.front();

  // Something that takes each attempt's connection and closes it at once:
  // every attempt fails after the TCP handshake, on the test's loop.
  asio::ip::tcp::acceptor listener(loop.context(),
                                   {asio::ip::make_address(broker.host()), static_cast<unsigned short>(broker.port())});
  std::vector<Clock::time_point> attempts;
  std::function<void()> acceptNext = [&] {
    listener.async_accept([&](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error) return;
      attempts.push_back(loop.now());
      socket.close();
      acceptNext();
    });
  };
  acceptNext();

  const std::vector<std::chrono::seconds> pauses = {1s, 2s, 4s, 8s, 16s, 32s, 64s, 128s, 256s, 512s, 600s, 600s};
  auto expected = lost;
  for (size_t i = 0; i < pauses.size(); ++i) {
    SCOPED_TRACE("attempt " + std::to_string(i + 1));
    expected += pauses[i];
    // No attempt before its time (given a moment to show), one at it.
    loop.advance(expected - loop.now() - 1ms);
    EXPECT_FALSE(loop.runUntil([&] { return attempts.size() > i; }, 50ms));
    loop.advance(1ms);
    ASSERT_TRUE(loop.runUntil([&] { return attempts.size() == i + 1; }));
    EXPECT_EQ(attempts.back(), expected);
  }
}

TEST_F(ConnectionTimingTest, AListenerThatNeverAnswersConnectIsGivenUpAfterThirtySecondsAndTriedAgain) {
  broker.start();
  connect();
  broker.kill();
  ASSERT_TRUE(loop.runUntil([&] { return losses.size() == 1; }));
  const auto lost = losses.front();
  // A hung broker in its place: it takes the connection and never answers.
  testing_support::ScriptedBroker hung(loop, broker.port());
  hung.answerConnect = [](const adapter::mqtt::codec::Connect&) { return std::nullopt; };
  const auto connects = [&] { return hung.packetsOf(adapter::mqtt::codec::PacketType::connect).size(); };

  loop.advance(1s);
  ASSERT_TRUE(loop.runUntil([&] { return connects() == 1; }));
  EXPECT_EQ(loop.now() - lost, 1s);
  // The attempt ends at its connect time-out, the next one follows the back-off.
  loop.advance(31999ms);
  EXPECT_FALSE(loop.runUntil([&] { return connects() == 2; }, 50ms));
  loop.advance(1ms);
  ASSERT_TRUE(loop.runUntil([&] { return connects() == 2; }));
  EXPECT_EQ(loop.now() - lost, 1s + 30s + 2s);
  EXPECT_FALSE(hung.open(0));
}

}  // namespace
