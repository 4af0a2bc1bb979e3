// A small MQTT client for tests, on libmosquitto: it plays the platform or a
// gateway against a real broker. It connects as a given user, subscribes,
// records every message it receives (topic, body, retained flag, QoS) and
// publishes with QoS 1.
//
//   testing_support::MqttPeer peer(broker);                // user "web"
//   peer.subscribe("/app/#");
//   peer.publish("/iot/input/gw1", R"({"primative":"IotCtrl"})");
//   auto hello = peer.waitFor(testing_support::OnTopic("/app/orvex/state/AppStateReport"),
//                             std::chrono::seconds(5));
//
// The session is clean. When the connection is lost (the broker restarts) the
// peer reconnects by itself, once a second, and makes its subscriptions again.
// Every method may be called from any thread except the peer's own callbacks.
// Methods that wait throw std::runtime_error when the broker does not answer in
// time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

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

class MqttPeer {
 public:
  using Duration = std::chrono::milliseconds;
  static constexpr Duration kDefaultWait{10000};

  // Connects and waits for the broker's answer; throws when it refuses or does
  // not answer within `timeout`. An empty client id gets a unique one.
  MqttPeer(const std::string& host, int port, const std::string& user, const std::string& password,
           std::string clientId = "", Duration timeout = kDefaultWait);
  // As user "web" with the broker's password.
  explicit MqttPeer(const Broker& broker, std::string clientId = "");
  // Disconnects cleanly (the broker does not publish a will).
  ~MqttPeer();
  MqttPeer(const MqttPeer&) = delete;
  MqttPeer& operator=(const MqttPeer&) = delete;

  // QoS 1; waits for the broker's acknowledgement. Made again after every
  // reconnection.
  void subscribe(const std::string& filter, Duration timeout = kDefaultWait);
  // QoS 1; waits for the broker's acknowledgement.
  void publish(const std::string& topic, const std::string& body, bool retained = false,
               Duration timeout = kDefaultWait);

  // The first recorded message that matches (received before or during the
  // wait), or nothing after `timeout`.
  std::optional<ReceivedMessage> waitFor(const MessageMatch& match, Duration timeout = kDefaultWait);
  // Waits until `count` recorded messages match; returns those recorded by then.
  std::vector<ReceivedMessage> waitForCount(const MessageMatch& match, size_t count,
                                            Duration timeout = kDefaultWait);
  // Every message recorded so far, in arrival order.
  std::vector<ReceivedMessage> received() const;
  // The recorded messages that match, in arrival order.
  std::vector<ReceivedMessage> receivedMatching(const MessageMatch& match) const;
  void clear();

  bool connected() const;
  // Waits until the peer is connected (again); false after `timeout`.
  bool waitConnected(Duration timeout = kDefaultWait);

 private:
  static void connectCallback(mosquitto* handle, void* self, int code);
  static void disconnectCallback(mosquitto* handle, void* self, int code);
  static void subscribeCallback(mosquitto* handle, void* self, int mid, int count, const int* granted);
  static void publishCallback(mosquitto* handle, void* self, int mid);
  static void messageCallback(mosquitto* handle, void* self, const mosquitto_message* message);
  void acknowledge(int mid);
  void awaitAcknowledgement(int mid, Duration timeout, const std::string& what);

  mosquitto* handle_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  int connectAnswer_ = -1;  // the broker's return code to the first CONNECT
  std::vector<std::string> filters_;
  std::map<int, bool> acknowledged_;
  std::vector<ReceivedMessage> received_;
};

}  // namespace testing_support
