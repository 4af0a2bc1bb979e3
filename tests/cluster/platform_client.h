// The platform's application in the cluster test: mosquitto's own clients
// (mosquitto_sub, mosquitto_pub) on one node, over TLS, as the platform's
// user, with QoS 1. The login comes from an options file of their own, so no
// password is on a command line.
//
//   PlatformLogin login = PlatformLogin::Write(directory, caFile, password);
//   PlatformWatch watch(login, NatsCluster::host(2), "buildings/+/#", directory + "/watch.log");
//   watch.waitFor(OnTopic("buildings/b-0042/bridge/state"), 10s);
//   Publish(login, NatsCluster::host(2), "buildings/b-0042/iot/input/gw1", body);
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/mqtt_peer.h"

namespace cluster {

struct PlatformLogin {
  // Writes the clients' options file (user, password, CA, port) into
  // `directory`; the clients find it through XDG_CONFIG_HOME.
  static PlatformLogin Write(const std::string& directory, const std::string& caFile, const std::string& password);
  std::string configHome;
};

// A subscriber that records every message it receives.
class PlatformWatch {
 public:
  // Connects and subscribes in the background: the first message received
  // shows that the subscription is made. A refusal shows in the output.
  PlatformWatch(const PlatformLogin& login, const std::string& host, const std::string& filter, std::string output);
  ~PlatformWatch();
  PlatformWatch(const PlatformWatch&) = delete;
  PlatformWatch& operator=(const PlatformWatch&) = delete;

  // Every message received so far, in arrival order (topic, body, retained).
  std::vector<testing_support::ReceivedMessage> received() const;
  // Waits until `count` received messages match.
  bool waitFor(const testing_support::MessageMatch& match, std::chrono::milliseconds timeout, size_t count = 1) const;
  size_t count(const testing_support::MessageMatch& match) const;
  // Whether the client has ended: the node refused the connection or the
  // subscription, or dropped it.
  bool ended() { return !client_.running(); }

 private:
  std::string output_;
  testing_support::ChildProcess client_;
};

// Whether the node grants a subscription to `filter` with QoS 1.
bool Subscribes(const PlatformLogin& login, const std::string& host, const std::string& filter);

// Publishes one message with QoS 1; throws unless the node acknowledged it.
void Publish(const PlatformLogin& login, const std::string& host, const std::string& topic, const std::string& body);

}  // namespace cluster
