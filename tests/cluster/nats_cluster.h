// The platform's clustered MQTT broker in a test: three nats-server nodes
// (Debian's package) on 127.0.1.1, .2 and .3, each with the same ports, as
// three hosts would have them, configured from nats-node.conf.in: routes to
// each other, JetStream with a store per node, MQTT over TLS with every
// stream and consumer on all three, and a user per building. The test's
// network namespace must be its own (fixed ports).
//
//   NatsCluster cluster(directory, certificates, {{"b-0042", password}}, platformPassword);
//   cluster.start();              // returns once every node is healthy
//   cluster.kill(0);              // SIGKILL, as a crash would
//   cluster.restart(0);           // on its store
//   cluster.joined(0);            // true once it is back in the cluster
#pragma once

#include <map>
#include <string>

#include "deployment/bridge_files.h"
#include "support/child_process.h"

namespace cluster {

class NatsCluster {
 public:
  static constexpr int kNodes = 3;
  static constexpr int kMqttPort = 8883;
  static constexpr int kMonitorPort = 8222;
  // The platform's application connects as this user.
  static constexpr const char* kPlatformUser = "platform";

  // `buildings`: user name (the building's id) and password of each building.
  NatsCluster(std::string directory, deployment::Certificates tls, std::map<std::string, std::string> buildings,
              std::string platformPassword);
  ~NatsCluster();
  NatsCluster(const NatsCluster&) = delete;
  NatsCluster& operator=(const NatsCluster&) = delete;

  static std::string host(int node) { return "127.0.1." + std::to_string(node + 1); }

  // Starts every node; returns once each reports itself healthy (its
  // JetStream current with the cluster's). Throws with the logs otherwise.
  void start();
  void kill(int node);
  // Starts a killed node again on its store.
  void restart(int node);

  // The node has routes to both others and knows the cluster's JetStream
  // leader. (/healthz is no sign of it after a restart: nats-server 2.9.10
  // may report a consumer that was removed while the node was away as "not
  // current" for minutes.)
  bool joined(int node) const;
  // Every node's log.
  std::string logs() const;

 private:
  std::string log(int node) const;
  // The node's /healthz answer is "ok": it runs, reaches the others and has
  // caught up with every replicated stream and consumer.
  bool healthy(int node) const;
  // Routes the node has to other nodes (/routez).
  int routes(int node) const;
  void writeConfiguration(int node, const std::string& users) const;
  void startNode(int node);
  void waitHealthy(int node);

  std::string directory_;
  deployment::Certificates tls_;
  std::map<std::string, std::string> buildings_;
  std::string platformPassword_;
  testing_support::ChildProcess nodes_[kNodes];
};

}  // namespace cluster
