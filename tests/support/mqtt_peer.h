// A small MQTT client for tests, built on the adapter's own Connection: it
// plays the platform or a gateway against a real broker. It connects as a
// given user, subscribes, records every message it receives (topic, body,
// retained flag, QoS) and publishes with QoS 1.
//
//   testing_support::MqttPeer peer(broker);                // user "web"
//   peer.subscribe("/app/#");
//   peer.publish("/iot/input/gw1", R"({"primative":"IotCtrl"})");
//   auto hello = peer.waitFor(testing_support::OnTopic("/app/orvex/state/AppStateReport"),
//                             std::chrono::seconds(5));
//
// The session is clean unless asked otherwise. When the connection is lost
// (the broker restarts) the peer reconnects by itself, with the connection's
// back-off (1 s first), and makes its subscriptions again. The peer runs its
// own event loop on a thread of its own, on the real clock, so it goes on
// while the test waits for something else; every method may be called from
// the test's thread. Methods that wait throw std::runtime_error when the
// broker does not answer in time.
#pragma once

#include <asio/executor_work_guard.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapter/lib/mqtt/connection.h"
#include "support/test_loop.h"

namespace testing_support {

class Broker;

struct ReceivedMessage {
  std::string topic;
  std::string body;
  bool retained = false;
  int qos = 0;
  // On the monotonic clock: the wall clock can jump (a paused virtual machine
  // resumes with its wall clock set forward), which would fake a stall.
  std::chrono::steady_clock::time_point arrivedAt;
};

using MessageMatch = std::function<bool(const ReceivedMessage&)>;
MessageMatch OnTopic(const std::string& topic);
MessageMatch OnTopicWithBody(const std::string& topic, const std::string& body);

// How a peer meets the broker.
struct PeerSession {
  std::string clientId;      // empty: a unique one
  bool cleanSession = true;  // false: the broker keeps the subscriptions and queues for the peer while it is away
  int qos = 1;               // of the subscriptions
  // When set, every message goes here, on the peer's thread, instead of
  // being recorded (a listener that must keep no history).
  std::function<void(ReceivedMessage)> onMessage;
};

class MqttPeer {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultWait{10000};

  using Session = PeerSession;

  // Connects and waits for the broker's answer; throws when it refuses or does
  // not answer within `timeout`.
  MqttPeer(const std::string& host, int port, const std::string& user, const std::string& password,
           Session session = {}, Duration timeout = kDefaultWait);
  MqttPeer(const std::string& host, int port, const std::string& user, const std::string& password,
           std::string clientId, Duration timeout = kDefaultWait);
  // As user "web" with the broker's password.
  explicit MqttPeer(const Broker& broker, std::string clientId = "");
  // Goes away without a DISCONNECT; a peer has no will.
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  // Waits for the broker's acknowledgement. Made again after every
  // reconnection.
  void subscribe(const std::string& filter, Duration timeout = kDefaultWait);
  // QoS 1; waits for the broker's acknowledgement.
  void publish(const std::string& topic, const std::string& body, bool retained = false,
               Duration timeout = kDefaultWait);

  // The first recorded message that matches (received before or during the
  // wait), or nothing after `timeout`.
  std::optional<ReceivedMessage> waitFor(const MessageMatch& match, Duration timeout = kDefaultWait);
  // Waits until `count` recorded messages match; returns those recorded by then.
  std::vector<ReceivedMessage> waitForCount(const MessageMatch& match, size_t count, Duration timeout = kDefaultWait);
  // Every message recorded so far, in arrival order.
  std::vector<ReceivedMessage> received() const;
  // The recorded messages that match, in arrival order.
  std::vector<ReceivedMessage> receivedMatching(const MessageMatch& match) const;
  void clear();

  bool connected() const;
  // Waits until the peer is connected (again) with its subscriptions made
  // again; false after `timeout`.
  bool waitConnected(Duration timeout = kDefaultWait);
  // Waits until the peer has noticed the loss of its connection.
  bool waitDisconnected(Duration timeout = kDefaultWait);

 private:
  // Ends the connection and the peer's thread.
  void stop();
  // Runs `work` on the peer's loop and waits for its result.
  template <class T>
  T onLoop(std::function<adapter::runtime::Task<T>()> work, Duration timeout, const std::string& what);
  adapter::runtime::Task<> resubscribe();
  void record(adapter::mqtt::InboundMessage message);

  const Session session_;
  OwnedContext loop_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(loop_);
  std::thread thread_;
  // On the peer's loop only.
  std::shared_ptr<adapter::mqtt::Connection> connection_;
  std::vector<std::string> filters_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  std::vector<ReceivedMessage> received_;
};

}  // namespace testing_support
