// A broker client for the benchmark programs, built by the adapter's own
// connection class so that it has the adapter's MQTT session, socket options
// (TCP_NODELAY), protocol level, in-flight store and event loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "adapter/lib/mqtt/connection.h"

namespace bench {

struct BrokerAddress {
  std::string host = "127.0.0.1";
  int port = 8883;
  std::string user = "web";
  std::string password;  // from the environment, never printed
};

// The address with the password taken from IOT_ADAPTER_MQTT_PASSWORD or the
// file named by IOT_ADAPTER_MQTT_PASSWORD_FILE.
std::pair<BrokerAddress, adapter::Error> BrokerFromEnvironment();

// Connected and subscribed (QoS 1, acknowledged) to every filter, or an
// error; the client lives on the caller's loop.
adapter::runtime::Task<std::pair<std::shared_ptr<adapter::mqtt::Connection>, adapter::Error>> ConnectClient(
    BrokerAddress broker, std::string clientId, adapter::mqtt::ConnectionEvents events,
    std::vector<std::string> filters);

}  // namespace bench
