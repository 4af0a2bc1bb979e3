// The shared test broker behaves as its header promises: restarts on the same
// port, freezes and thaws, dies at once when killed.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "support/broker.h"
#include "support/mqtt_peer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Broker;
using testing_support::MqttPeer;
using testing_support::OnTopicWithBody;

TEST(TestBroker, AcceptsOnlyItsUserWithItsPassword) {
  Broker broker;
  broker.start();
  // Constructing a peer from the broker itself uses its own credentials; each of the next two
  // changes one of them and must make the constructor throw.
  EXPECT_NO_THROW(MqttPeer peer(broker));
  EXPECT_THROW(MqttPeer(broker.host(), broker.port(), "web", Broker::RandomPassword()), std::runtime_error);
  EXPECT_THROW(MqttPeer(broker.host(), broker.port(), "other", broker.password()), std::runtime_error);
}

TEST(TestBroker, RestartsOnTheSamePortWithNothingKept) {
  Broker broker;
  broker.start();
  const int port = broker.port();
  MqttPeer peer(broker);
  peer.subscribe("/t/#");
  // Retained, so a broker that kept state would hand it to the later subscriber.
  peer.publish("/t/retained", "kept?", true);

  broker.restart();
  EXPECT_EQ(broker.port(), port);
  ASSERT_TRUE(peer.waitConnected());
  MqttPeer late(broker);
  late.subscribe("/t/#");
  // Absence can only be shown by waiting: 300 ms without the retained message counts as none kept.
  EXPECT_FALSE(late.waitFor(OnTopicWithBody("/t/retained", "kept?"), 300ms)) << "no persistence";
  // The peer made its subscription again after reconnecting.
  late.publish("/t/after", "restart");
  EXPECT_TRUE(peer.waitFor(OnTopicWithBody("/t/after", "restart")));
}

TEST(TestBroker, FrozenBrokerAnswersNothingUntilThawed) {
  Broker broker;
  broker.start();
  MqttPeer peer(broker);
  peer.subscribe("/t/#");

  // A frozen process still counts as running, yet the publish gets no answer within 300 ms and
  // throws; after thawing, the same message still reaches the subscriber.
  broker.freeze();
  EXPECT_TRUE(broker.running());
  EXPECT_THROW(peer.publish("/t/frozen", "1", false, 300ms), std::runtime_error);
  broker.thaw();
  EXPECT_TRUE(peer.waitFor(OnTopicWithBody("/t/frozen", "1")));
}

TEST(TestBroker, KilledBrokerIsGoneAtOnce) {
  Broker broker;
  broker.start();
  MqttPeer peer(broker);
  broker.kill();
  EXPECT_FALSE(broker.running());
  EXPECT_TRUE(peer.waitDisconnected());
  // Nothing listens on the port any more, so a fresh connection fails.
  EXPECT_THROW(MqttPeer(broker.host(), broker.port(), "web", broker.password()), std::runtime_error);
}

}  // namespace
