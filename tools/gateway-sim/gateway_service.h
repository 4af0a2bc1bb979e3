// The running simulator: the simulated gateways on a broker connection.
// Publishes every gateway's configuration on each connection and whenever
// the adapter comes online, and answers the adapter's frames on the MQTT
// loop thread, or from a timer thread when answers are to be delayed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gateway-sim/building.h"
#include "gateway-sim/delayed_publisher.h"
#include "gateway-sim/mqtt_link.h"
#include "gateway-sim/simulator.h"

namespace gateway_sim {

struct ServiceSettings {
  LinkSettings link;  // subscriptions are filled in by the service
  SimSettings simulation;
  std::chrono::milliseconds answerDelay{0};
};

class GatewayService {
 public:
  using Say = std::function<void(const std::string&)>;

  // `say` receives the live log lines (commands applied, configurations
  // sent); pass nothing for a quiet service.
  GatewayService(const Building& building, ServiceSettings settings, Say say = {});
  ~GatewayService();
  GatewayService(const GatewayService&) = delete;
  GatewayService& operator=(const GatewayService&) = delete;

  adapter::Error start();
  // Stops answering and disconnects; answers still held back are dropped.
  void stop();

  const Counters& counters() const { return simulator_.counters(); }
  size_t gatewayCount() const { return simulator_.gatewayCount(); }
  size_t deviceCount() const { return simulator_.deviceCount(); }
  bool checksTokens() const { return simulator_.checksTokens(); }

 private:
  void onConnect();
  void onMessage(std::string_view topic, std::string_view payload);
  void publishConfigs(const char* why);

  Simulator simulator_;
  Say say_;
  std::unique_ptr<MqttLink> link_;
  std::unique_ptr<DelayedPublisher> delayed_;
};

}  // namespace gateway_sim
